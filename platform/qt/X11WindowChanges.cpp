#include "platform/qt/X11WindowChanges.hpp"

#include <QByteArray>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <vector>

#include "platform/qt/XcbReply.hpp"

namespace tw::platform::qt {

std::unique_ptr<X11WindowChanges> X11WindowChanges::open(const std::string& display,
                                                         std::function<void()> changed) {
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        if (c != nullptr) xcb_disconnect(c);
        return nullptr;
    }
    return std::unique_ptr<X11WindowChanges>(new X11WindowChanges(c, std::move(changed)));
}

std::unique_ptr<X11WindowChanges> X11WindowChanges::forQtApplication(
    std::function<void()> changed) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    return open(qEnvironmentVariable("DISPLAY").toStdString(), std::move(changed));
}

X11WindowChanges::X11WindowChanges(xcb_connection_t* connection, std::function<void()> changed)
    : connection_(connection), changed_(std::move(changed)) {
    xcb_connection_t* c = connection_;
    // Made if nobody has yet: a window manager that starts later sets the list under this atom.
    clientList_ = atom(c, "_NET_CLIENT_LIST", /*onlyIfExists=*/false);
    // Only this connection's own interest in each root is set: other clients' stay as they are.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(c)); screens.rem != 0;
         xcb_screen_next(&screens)) {
        roots_.insert(screens.data->root);
        xcb_change_window_attributes(c, screens.data->root, XCB_CW_EVENT_MASK, &mask);
        trees.push_back(xcb_query_tree(c, screens.data->root));
    }
    std::vector<xcb_window_t> children;
    for (const auto& tree : trees) {
        XcbReply reply(xcb_query_tree_reply(c, tree, nullptr));
        if (!reply) continue;
        const xcb_window_t* list = xcb_query_tree_children(reply.value);
        children.insert(children.end(), list, list + xcb_query_tree_children_length(reply.value));
    }
    // Menus and tooltips open at this moment bypass the window manager as those made later do,
    // and their end says no more. The questions go out together and are answered in one round
    // trip.
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    attributes.reserve(children.size());
    for (xcb_window_t child : children) attributes.push_back(xcb_get_window_attributes(c, child));
    for (std::size_t i = 0; i < children.size(); ++i) {
        XcbReply reply(xcb_get_window_attributes_reply(c, attributes[i], nullptr));
        // No answer for a window gone meanwhile: nothing of it is left to end.
        if (reply && reply->override_redirect == 0) topLevels_.insert(children[i]);
    }
    xcb_flush(c);
    notifier_ =
        std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { readEvents(); });
    // Events that came in with the replies above are already read off the socket.
    readEvents();
}

X11WindowChanges::~X11WindowChanges() {
    notifier_.reset();
    xcb_disconnect(connection_);
}

void X11WindowChanges::readEvents() {
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(event);
                if (e->atom == clientList_ && roots_.count(e->window) != 0) changed = true;
                break;
            }
            case XCB_CREATE_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (roots_.count(e->parent) != 0 && e->override_redirect == 0) {
                    topLevels_.insert(e->window);
                    changed = true;
                }
                break;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
                if (topLevels_.erase(e->window) != 0) changed = true;
                break;
            }
            case XCB_REPARENT_NOTIFY: {
                // Taken in by a frame or a tray: its end is no longer seen on the root.
                const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(event);
                if (roots_.count(e->parent) == 0) topLevels_.erase(e->window);
                break;
            }
            default:
                break;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_) != 0) notifier_->setEnabled(false);
    if (changed && changed_) changed_();
}

}  // namespace tw::platform::qt
