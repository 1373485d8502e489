/*
 * Asks the X server whether anyone owns the compositor selection of the application's screen.
 * desktopComposites borrows Qt's own connection, takes the screen number from DISPLAY and leaves
 * the query to x11CompositorRunning; without an X11 connection it answers true and asks nothing.
 */
#include "platform/qt/Compositing.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

#include "platform/qt/XcbReply.hpp"

namespace tw::platform::qt {

bool x11CompositorRunning(xcb_connection_t* connection, int screen) {
    if (connection == nullptr || xcb_connection_has_error(connection)) return false;
    // Only an existing atom can name an owned selection: nobody ever made one, nobody owns it.
    const xcb_atom_t selection =
        atom(connection, "_NET_WM_CM_S" + std::to_string(screen), /*onlyIfExists=*/true);
    if (selection == XCB_ATOM_NONE) return false;
    const XcbReply owner(xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr));
    // A failed request leaves the reply null, which counts as no compositor.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

int x11ScreenOf(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    // Given an empty name, xcb_parse_display would read DISPLAY itself.
    if (name.isEmpty()) return 0;
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // ":0.1" gives screen 1, and ":0" gives 0. The host string is allocated by xcb and belongs to
    // the caller.
    const bool parsed = xcb_parse_display(name.constData(), &host, &display, &screen) != 0;
    std::free(host);
    return parsed ? screen : 0;
}

bool desktopComposites() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return true;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return true;
    return x11CompositorRunning(x11->connection(), x11ScreenOf(qEnvironmentVariable("DISPLAY")));
}

}  // namespace tw::platform::qt
