#pragma once

// Stand-in for locking the screen at once. Where the desktop offers no way to lock (no session
// manager), locking does nothing and reports nothing, as the model expects.
namespace tw::platform::desktop {

class ScreenLock {
  public:
    virtual ~ScreenLock() = default;

    virtual void lockNow() = 0;
};

}  // namespace tw::platform::desktop
