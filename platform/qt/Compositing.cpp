#include "platform/qt/Compositing.hpp"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <string>

namespace tw::platform::qt {

bool x11CompositorRunning(xcb_connection_t* connection, int screen) {
    if (connection == nullptr || xcb_connection_has_error(connection)) return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    // Only an existing atom can name an owned selection: nobody ever made one, nobody owns it.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr);
    if (atom == nullptr) return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE) return false;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (owner == nullptr) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

int x11ScreenOf(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    if (name.isEmpty()) return 0;
    char* host = nullptr;
    int display = 0;
    int screen = 0;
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
