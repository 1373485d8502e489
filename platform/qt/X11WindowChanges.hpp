#pragma once

// Word from an X11 desktop that applications may have started or ended, so that nobody has to
// walk the processes to find out: the window manager's list of the windows it manages
// (_NET_CLIENT_LIST on a root window) changed, or, with or without a window manager, a top-level
// window was made or destroyed on a root window (an application's first window, a menu-bar
// item's window before the tray takes it in). Windows that bypass the window manager (menus,
// tooltips) say nothing of applications and are left out.

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

class QSocketNotifier;

namespace tw::platform::qt {

class X11WindowChanges {
  public:
    // Over a connection of its own to `display`, read on the calling thread's Qt event loop as
    // the connection has events; `changed` is called there. None when the display cannot be
    // reached.
    static std::unique_ptr<X11WindowChanges> open(const std::string& display,
                                                  std::function<void()> changed);
    // The same for the display the Qt application shows on, when it runs on X11.
    static std::unique_ptr<X11WindowChanges> forQtApplication(std::function<void()> changed);

    ~X11WindowChanges();
    X11WindowChanges(const X11WindowChanges&) = delete;
    X11WindowChanges& operator=(const X11WindowChanges&) = delete;

  private:
    X11WindowChanges(xcb_connection_t* connection, std::function<void()> changed);
    // Reads what the connection has received; what the event loop calls.
    void readEvents();

    xcb_connection_t* connection_;
    std::function<void()> changed_;
    xcb_atom_t clientList_ = XCB_ATOM_NONE;
    std::unordered_set<xcb_window_t> roots_;
    // Top-level windows that take part in window management: their end is worth a word.
    std::unordered_set<xcb_window_t> topLevels_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tw::platform::qt
