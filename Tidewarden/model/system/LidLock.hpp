#pragma once

// Locking the screen when the lid closes while the Mac is kept awake (by the user or by the
// charge controller) and the user asked for it: once per closing, never for a lid that stays
// closed.

#include "platform/desktop/ScreenLock.hpp"

namespace tw::model {

class LidLock {
  public:
    // `screenLock` must outlive this.
    explicit LidLock(platform::desktop::ScreenLock& screenLock) : screenLock_(screenLock) {}

    // Told of each reading's lid.
    void observe(bool lidClosed, bool keptAwake, bool lockWanted);

  private:
    platform::desktop::ScreenLock& screenLock_;
    bool wasClosed_ = false;
};

}  // namespace tw::model
