#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tw::platform::async {
class Executor;
}
namespace tw::platform::iokit {
class PowerSourceService;
class PowerSourceChangeSource;
}  // namespace tw::platform::iokit
namespace tw::platform::notify {
class NotifyCenter;
}

namespace tw::core {

// Tells its owner (the charge engine) as soon as macOS reports a change of the power sources, so
// it can tick at once instead of waiting for its loop. It listens on two channels at once (the
// power-source change source and the notify(3) name of the power sources) and calls its handler
// on the main actor once per notification of either; either channel may be missing. Once the
// observer is destroyed its handler never runs again, not even for a notification already on its
// way to the main actor.
class PowerSourceObserver {
  public:
    using Handler = std::function<void()>;

    // The services default to the system's (the simulated Mac's) stand-ins.
    PowerSourceObserver(platform::async::Executor& mainActor, Handler handler,
                        platform::iokit::PowerSourceService* powerSources = nullptr,
                        platform::notify::NotifyCenter* notifyCenter = nullptr);
    ~PowerSourceObserver();
    PowerSourceObserver(const PowerSourceObserver&) = delete;
    PowerSourceObserver& operator=(const PowerSourceObserver&) = delete;

    bool hasSource() const { return source_ != nullptr; }
    std::optional<std::int32_t> notifyToken() const { return notifyToken_; }

  private:
    struct Delivery;

    std::shared_ptr<Delivery> delivery_;
    std::shared_ptr<platform::iokit::PowerSourceService> ownedPowerSources_;
    std::unique_ptr<platform::iokit::PowerSourceChangeSource> source_;
    std::optional<std::int32_t> notifyToken_;
    platform::notify::NotifyCenter* notifyCenter_ = nullptr;
};

}  // namespace tw::core
