#include "platform/qt/X11WindowCloser.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/qt/XcbReply.hpp"

namespace tw::platform::qt {
namespace {

// A property of 32-bit items (CARDINAL, WINDOW, ATOM); none when the window does not have it.
std::optional<std::vector<std::uint32_t>> items(xcb_connection_t* c, xcb_window_t window,
                                                xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // 65536 items are more windows than any desktop has.
    XcbReply reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, 65536), nullptr));
    if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
    const int count = xcb_get_property_value_length(reply.value) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

bool contains(const std::optional<std::vector<std::uint32_t>>& list, std::uint32_t value) {
    return list && std::find(list->begin(), list->end(), value) != list->end();
}

bool isViewable(xcb_connection_t* c, xcb_window_t window) {
    XcbReply reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t root) {
    XcbReply reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!reply) return {};
    const xcb_window_t* list = xcb_query_tree_children(reply.value);
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.value));
}

xcb_void_cookie_t sendClientMessage(xcb_connection_t* c, xcb_window_t destination,
                                    std::uint32_t eventMask, xcb_window_t window, xcb_atom_t type,
                                    std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    return xcb_send_event_checked(c, 0, destination, eventMask,
                                  reinterpret_cast<const char*>(&event));
}

// Whether the server answers the X-Resource extension's query of a client's process (version 1.2
// and later).
bool serverNamesProcesses(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_res_id);
    if (extension == nullptr || extension->present == 0) return false;
    XcbReply version(xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
    return version && (version->server_major > 1 ||
                       (version->server_major == 1 && version->server_minor >= 2));
}

// The process that made each window, as the X server knows it from its connection (the peer's
// credentials of a local socket): the window's own properties are whatever any client wrote into
// them. None for a window the server cannot say it of (one gone meanwhile, or made by a client
// from another machine). The queries go out together and are answered in one round trip.
std::vector<std::optional<std::uint32_t>> makers(xcb_connection_t* c,
                                                 const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_res_query_client_ids_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t window : windows) {
        const xcb_res_client_id_spec_t asked{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        cookies.push_back(xcb_res_query_client_ids(c, 1, &asked));
    }
    std::vector<std::optional<std::uint32_t>> found;
    found.reserve(windows.size());
    for (const auto& cookie : cookies) {
        XcbReply reply(xcb_res_query_client_ids_reply(c, cookie, nullptr));
        std::optional<std::uint32_t> pid;
        if (reply) {
            for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.value); ids.rem != 0;
                 xcb_res_client_id_value_next(&ids)) {
                const auto& [answered, length] = *ids.data;
                if ((answered.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
                    length != sizeof(std::uint32_t)) {
                    continue;
                }
                pid = *xcb_res_client_id_value_value(ids.data);
            }
        }
        found.push_back(pid);
    }
    return found;
}

// Holds every other client still, so that no window can change hands between the question of
// who made it and the request to close it.
class ServerGrab {
  public:
    explicit ServerGrab(xcb_connection_t* c) : c_(c) { xcb_grab_server(c_); }
    ~ServerGrab() {
        xcb_ungrab_server(c_);
        xcb_flush(c_);
    }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    xcb_connection_t* c_;
};

}  // namespace

X11WindowCloser::X11WindowCloser(xcb_connection_t* connection) : connection_(connection) {}

bool X11WindowCloser::canAsk() const {
    xcb_connection_t* c = connection_;
    if (c == nullptr || xcb_connection_has_error(c) != 0) return false;
    if (!namesProcesses_) namesProcesses_ = serverNamesProcesses(c);
    return *namesProcesses_;
}

int X11WindowCloser::closeWindowsOf(std::int32_t pid) {
    xcb_connection_t* c = connection_;
    if (pid <= 0) return 0;
    // Without the server's word on who made a window, no window can be told to be the process's.
    if (!canAsk()) return 0;
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST", /*onlyIfExists=*/true);
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED", /*onlyIfExists=*/true);
    const xcb_atom_t closeWindow = atom(c, "_NET_CLOSE_WINDOW", /*onlyIfExists=*/true);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS", /*onlyIfExists=*/true);
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW", /*onlyIfExists=*/true);

    std::vector<xcb_void_cookie_t> requests;
    {
        ServerGrab grab(c);
        for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem != 0;
             xcb_screen_next(&screens)) {
            const xcb_window_t root = screens.data->root;
            const auto managed = items(c, root, clientList, XCB_ATOM_WINDOW);
            const bool managerCloses =
                managed && contains(items(c, root, supported, XCB_ATOM_ATOM), closeWindow);
            const std::vector<xcb_window_t> windows =
                managed ? std::vector<xcb_window_t>(managed->begin(), managed->end())
                        : children(c, root);
            const auto made = makers(c, windows);
            for (std::size_t i = 0; i < windows.size(); ++i) {
                const xcb_window_t window = windows[i];
                // _NET_WM_PID says what its writer wants it to: any client may put any number on
                // any window. Only the server's word counts.
                if (made[i] != static_cast<std::uint32_t>(pid)) continue;
                // A window that does not take part in WM_DELETE_WINDOW cannot be asked; a window
                // manager would end its whole program instead, and nothing here forces a program.
                if (!contains(items(c, window, protocols, XCB_ATOM_ATOM), deleteWindow)) continue;
                if (managerCloses) {
                    // Source 2: on the user's behalf, as a pager or taskbar asks.
                    requests.push_back(sendClientMessage(
                        c, root,
                        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                        window, closeWindow, {XCB_CURRENT_TIME, 2, 0, 0, 0}));
                } else if (isViewable(c, window)) {
                    requests.push_back(
                        sendClientMessage(c, window, XCB_EVENT_MASK_NO_EVENT, window, protocols,
                                          {deleteWindow, XCB_CURRENT_TIME, 0, 0, 0}));
                }
            }
        }
    }
    // Counted once the server took each request. The grab held every other client from the
    // listing to the last request, so no window asked can have gone meanwhile; a request the
    // server refused all the same asked nobody.
    int asked = 0;
    for (const auto& request : requests) {
        if (xcb_generic_error_t* error = xcb_request_check(c, request)) {
            std::free(error);
            continue;
        }
        ++asked;
    }
    return asked;
}

std::unique_ptr<X11WindowCloser> X11WindowCloser::forQtApplication() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application == nullptr) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
    return std::make_unique<X11WindowCloser>(x11->connection());
}

}  // namespace tw::platform::qt
