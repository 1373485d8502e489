#pragma once

// Asks the top-level windows of a process to close, as a window manager's close button does: the
// application then decides for itself, and may ask the user to save work first or refuse.

#include <cstdint>

namespace tw::platform::apps {

class WindowCloser {
  public:
    virtual ~WindowCloser() = default;
    // How many windows of process `pid` were asked to close; 0 when it has none that can be
    // asked, or none the window system itself says are that process's (or no window system is
    // at hand). A window is never asked on the strength of what its properties claim.
    virtual int closeWindowsOf(std::int32_t pid) = 0;
    // Whether any window can be asked here at all: false where the window system cannot say which
    // process made a window, so that every request ends up as a signal instead.
    virtual bool canAsk() const = 0;
};

}  // namespace tw::platform::apps
