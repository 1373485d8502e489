#pragma once

// Closing a process's windows on X11, as the window manager's close button does. With a window
// manager that manages the windows (it lists them in the root's _NET_CLIENT_LIST and supports
// _NET_CLOSE_WINDOW), each window of the process is handed to it with a _NET_CLOSE_WINDOW
// request; without one, each mapped top-level window gets WM_DELETE_WINDOW itself, as a window
// manager would send it. Only windows that take part in WM_DELETE_WINDOW are asked: for any other
// a window manager would end the whole program.
//
// A window is the process's when the X server says that process made it (the X-Resource
// extension's client ids, from the credentials of the client's local connection). The window's
// own _NET_WM_PID and WM_CLIENT_MACHINE are no proof: any client may write them on any window,
// another user's too. A server without that extension, or a window whose maker it cannot name,
// has no window asked.

#include <memory>
#include <optional>

#include "platform/apps/WindowCloser.hpp"

struct xcb_connection_t;

namespace tw::platform::qt {

class X11WindowCloser final : public apps::WindowCloser {
  public:
    // Over a connection the caller keeps open for as long as this lives.
    explicit X11WindowCloser(xcb_connection_t* connection);

    int closeWindowsOf(std::int32_t pid) override;
    bool canAsk() const override;

    // Over the Qt application's own connection when it runs on X11; none elsewhere (Wayland,
    // offscreen), where the caller falls back to other ways.
    static std::unique_ptr<X11WindowCloser> forQtApplication();

  private:
    xcb_connection_t* connection_;
    // The server's extensions do not change while connected: asked once.
    mutable std::optional<bool> namesProcesses_;
};

}  // namespace tw::platform::qt
