#include "platform/desktop/MacScreenLockWatcher.hpp"

#include <string>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::desktop {

// Held strongly by the watcher only: the notify handlers and every hop already queued on the
// main actor hold it weakly, so dropping the watcher silences them.
struct MacScreenLockWatcher::Delivery {
    async::Executor& mainActor;
    std::function<void(bool)> changed;
};

MacScreenLockWatcher::MacScreenLockWatcher(async::Executor& mainActor,
                                           std::function<void(bool)> changed,
                                           notify::NotifyCenter& center)
    : delivery_(std::make_shared<Delivery>(Delivery{mainActor, std::move(changed)})),
      center_(center) {
    std::weak_ptr<Delivery> weak = delivery_;
    auto listen = [&](std::string_view name, bool locked) {
        auto registration = center_.registerHandler(std::string(name), [weak, locked] {
            auto delivery = weak.lock();
            if (!delivery) return;
            delivery->mainActor.post([weak, locked] {
                auto alive = weak.lock();
                if (alive && alive->changed) alive->changed(locked);
            });
        });
        return registration.status == notify::statusOK ? registration.token : -1;
    };
    lockedToken_ = listen(mac::protocol::notifyName::screenIsLocked, true);
    unlockedToken_ = listen(mac::protocol::notifyName::screenIsUnlocked, false);
}

MacScreenLockWatcher::~MacScreenLockWatcher() {
    // The center calls no handler once cancel returns; then the delivery goes, so a hop already
    // queued finds nothing to call.
    if (lockedToken_ >= 0) center_.cancel(lockedToken_);
    if (unlockedToken_ >= 0) center_.cancel(unlockedToken_);
    delivery_.reset();
}

}  // namespace tw::platform::desktop
