#include "platform/qt/X11WindowCloser.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform::qt {
namespace {

// Replies of xcb are malloc'ed and handed to us.
template <class T>
struct Reply {
    T* value = nullptr;
    explicit Reply(T* v) : value(v) {}
    ~Reply() { std::free(value); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A property of 32-bit items (CARDINAL, WINDOW, ATOM); none when the window does not have it.
std::optional<std::vector<std::uint32_t>> items(xcb_connection_t* c, xcb_window_t window,
                                                xcb_atom_t property, xcb_atom_t type) {
    if (property == XCB_ATOM_NONE) return std::nullopt;
    // 65536 items are more windows than any desktop has.
    Reply reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 65536),
                                       nullptr));
    if (!reply || reply->type != type || reply->format != 32) return std::nullopt;
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
    const int count = xcb_get_property_value_length(reply.value) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

std::optional<std::string> text(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    Reply reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_ATOM_STRING, 0, 1024), nullptr));
    if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8) return std::nullopt;
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.value));
    std::string value(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.value)));
    // A list of strings ends each with a zero.
    if (auto zero = value.find('\0'); zero != std::string::npos) value.resize(zero);
    return value;
}

bool contains(const std::optional<std::vector<std::uint32_t>>& list, std::uint32_t value) {
    return list && std::find(list->begin(), list->end(), value) != list->end();
}

std::string hostName() {
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

bool isViewable(xcb_connection_t* c, xcb_window_t window) {
    Reply reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t root) {
    Reply reply(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
    if (!reply) return {};
    const xcb_window_t* list = xcb_query_tree_children(reply.value);
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.value));
}

void sendClientMessage(xcb_connection_t* c, xcb_window_t destination, std::uint32_t eventMask,
                       xcb_window_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(c, 0, destination, eventMask, reinterpret_cast<const char*>(&event));
}

}  // namespace

X11WindowCloser::X11WindowCloser(xcb_connection_t* connection) : connection_(connection) {}

int X11WindowCloser::closeWindowsOf(std::int32_t pid) {
    xcb_connection_t* c = connection_;
    if (c == nullptr || xcb_connection_has_error(c) != 0 || pid <= 0) return 0;
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t supported = atom(c, "_NET_SUPPORTED");
    const xcb_atom_t closeWindow = atom(c, "_NET_CLOSE_WINDOW");
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    const std::string host = hostName();

    int asked = 0;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem != 0;
         xcb_screen_next(&screens)) {
        const xcb_window_t root = screens.data->root;
        const auto managed = items(c, root, clientList, XCB_ATOM_WINDOW);
        const bool managerCloses =
            managed && contains(items(c, root, supported, XCB_ATOM_ATOM), closeWindow);
        const std::vector<xcb_window_t> windows =
            managed ? std::vector<xcb_window_t>(managed->begin(), managed->end())
                    : children(c, root);
        for (xcb_window_t window : windows) {
            const auto owner = items(c, window, wmPid, XCB_ATOM_CARDINAL);
            if (!owner || owner->size() != 1 || owner->front() != static_cast<std::uint32_t>(pid))
                continue;
            // A process number means this process only on the machine the window was made on.
            if (auto machine = text(c, window, XCB_ATOM_WM_CLIENT_MACHINE);
                machine && *machine != host) {
                continue;
            }
            // A window that does not take part in WM_DELETE_WINDOW cannot be asked; a window
            // manager would end its whole program instead, and nothing here forces a program.
            if (!contains(items(c, window, protocols, XCB_ATOM_ATOM), deleteWindow)) continue;
            if (managerCloses) {
                // Source 2: on the user's behalf, as a pager or taskbar asks.
                sendClientMessage(
                    c, root,
                    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                    window, closeWindow, {XCB_CURRENT_TIME, 2, 0, 0, 0});
            } else if (isViewable(c, window)) {
                sendClientMessage(c, window, XCB_EVENT_MASK_NO_EVENT, window, protocols,
                                  {deleteWindow, XCB_CURRENT_TIME, 0, 0, 0});
            } else {
                continue;
            }
            ++asked;
        }
    }
    xcb_flush(c);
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
