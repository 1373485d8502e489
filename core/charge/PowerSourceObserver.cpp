#include "core/charge/PowerSourceObserver.hpp"

#include <string>

#include "platform/async/Executor.hpp"
#include "platform/iokit/PowerSources.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/notify/Notify.hpp"

namespace tw::core {

// What the channels reach: the handler and the main actor. Channels hold it weakly, and so does
// every delivery already queued on the main actor, so destroying the observer (which drops the
// only strong reference) silences them all.
struct PowerSourceObserver::Delivery {
    platform::async::Executor& mainActor;
    Handler handler;

    // Called on a channel's own thread: hop to the main actor, where the handler runs.
    static void deliver(const std::weak_ptr<Delivery>& weak) {
        auto delivery = weak.lock();
        if (!delivery) return;
        delivery->mainActor.post([weak] {
            if (auto alive = weak.lock()) alive->handler();
        });
    }
};

PowerSourceObserver::PowerSourceObserver(platform::async::Executor& mainActor, Handler handler,
                                         platform::iokit::PowerSourceService* powerSources,
                                         platform::notify::NotifyCenter* notifyCenter)
    : delivery_(std::make_shared<Delivery>(Delivery{mainActor, std::move(handler)})),
      notifyCenter_(notifyCenter ? notifyCenter : &platform::notify::systemNotifyCenter()) {
    if (!powerSources) {
        ownedPowerSources_ = std::make_shared<platform::iokit::MacPowerSources>();
        powerSources = ownedPowerSources_.get();
    }
    std::weak_ptr<Delivery> weak = delivery_;

    source_ = powerSources->createChangeSource([weak] { Delivery::deliver(weak); });

    auto registration = notifyCenter_->registerHandler(
        std::string(platform::mac::protocol::notifyName::powerSourcesSource),
        [weak] { Delivery::deliver(weak); });
    if (registration.status == platform::notify::statusOK) notifyToken_ = registration.token;
}

PowerSourceObserver::~PowerSourceObserver() {
    // Both channels stop delivering before their cancellation returns; then the handler goes, so
    // anything they queued on the main actor finds nothing to call.
    source_.reset();
    if (notifyToken_) notifyCenter_->cancel(*notifyToken_);
    delivery_.reset();
}

}  // namespace tw::core
