#include "platform/desktop/PowerStateWatcher.hpp"

#include <string>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::desktop {

// Held strongly by the watcher only: the notify handler and every hop already queued on the main
// actor hold it weakly, so dropping the watcher silences them.
struct PowerStateWatcher::Delivery {
    async::Executor& mainActor;
    WorkspaceEvents& events;
};

PowerStateWatcher::PowerStateWatcher(async::Executor& mainActor, WorkspaceEvents& events,
                                     notify::NotifyCenter& center)
    : delivery_(std::make_shared<Delivery>(Delivery{mainActor, events})), center_(center) {
    std::weak_ptr<Delivery> weak = delivery_;
    auto registration =
        center_.registerHandler(std::string(mac::protocol::notifyName::lowPowerMode), [weak] {
            auto delivery = weak.lock();
            if (!delivery) return;
            delivery->mainActor.post([weak] {
                if (auto alive = weak.lock()) alive->events.powerStateDidChange.emit();
            });
        });
    if (registration.status == notify::statusOK) token_ = registration.token;
}

PowerStateWatcher::~PowerStateWatcher() {
    // The center calls the handler no more once cancel returns; then the delivery goes, so a hop
    // already queued finds nothing to emit.
    if (token_ >= 0) center_.cancel(token_);
    delivery_.reset();
}

}  // namespace tw::platform::desktop
