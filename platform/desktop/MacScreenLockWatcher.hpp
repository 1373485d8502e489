#pragma once

#include <functional>
#include <memory>

#include "platform/async/Executor.hpp"
#include "platform/notify/Notify.hpp"

// Turns the Mac's announcements that the user's screen was locked or unlocked into calls on the
// main actor. The announcements arrive on a delivery thread of the notify center. Once the
// watcher is destroyed nothing more is called, not even for an announcement already on its way.
// The Mac announces changes only: a screen locked before the watcher started is not heard of.
namespace tw::platform::desktop {

class MacScreenLockWatcher {
  public:
    // `mainActor` must outlive the watcher; the center defaults to the Mac's.
    MacScreenLockWatcher(async::Executor& mainActor, std::function<void(bool locked)> changed,
                         notify::NotifyCenter& center = notify::systemNotifyCenter());
    ~MacScreenLockWatcher();
    MacScreenLockWatcher(const MacScreenLockWatcher&) = delete;
    MacScreenLockWatcher& operator=(const MacScreenLockWatcher&) = delete;

    // False when the center refused the registrations (no Mac to listen to).
    bool listening() const { return lockedToken_ >= 0 && unlockedToken_ >= 0; }

  private:
    struct Delivery;

    std::shared_ptr<Delivery> delivery_;
    notify::NotifyCenter& center_;
    int lockedToken_ = -1;
    int unlockedToken_ = -1;
};

}  // namespace tw::platform::desktop
