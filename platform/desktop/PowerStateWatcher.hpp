#pragma once

#include <memory>

#include "platform/async/Executor.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/notify/Notify.hpp"

// Turns the Mac's announcement that Low Power Mode was switched into the workspace's
// power-state event. The announcement arrives on a delivery thread of the notify center; the
// event is emitted on the main actor. Once the watcher is destroyed nothing more is emitted, not
// even for an announcement already on its way to the main actor.
namespace tw::platform::desktop {

class PowerStateWatcher {
  public:
    // `mainActor` and `events` must outlive the watcher; the center defaults to the Mac's.
    PowerStateWatcher(async::Executor& mainActor, WorkspaceEvents& events,
                      notify::NotifyCenter& center = notify::systemNotifyCenter());
    ~PowerStateWatcher();
    PowerStateWatcher(const PowerStateWatcher&) = delete;
    PowerStateWatcher& operator=(const PowerStateWatcher&) = delete;

    // False when the center refused the registration (no Mac to listen to): no event will come.
    bool listening() const { return token_ >= 0; }

  private:
    struct Delivery;

    std::shared_ptr<Delivery> delivery_;
    notify::NotifyCenter& center_;
    int token_ = -1;
};

}  // namespace tw::platform::desktop
