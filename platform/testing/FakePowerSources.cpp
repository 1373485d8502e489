/*
 * Hands out the descriptions a test has set and calls registered handlers when the test signals a
 * change. Handlers live in a registry of their own, created with the first change source and owned
 * by the service; change sources refer to it weakly, so they may outlive the service.
 */
#include "platform/testing/FakePowerSources.hpp"

#include <map>

namespace tw::platform::iokit {

struct FakePowerSources::Registry {
    std::mutex mutex;
    int next = 0;
    std::map<int, std::function<void()>> handlers;
};

namespace {
class FakeChangeSource : public PowerSourceChangeSource {
  public:
    FakeChangeSource(std::weak_ptr<void> registry, std::function<void()> unregister)
        : registry_(std::move(registry)), unregister_(std::move(unregister)) {}
    ~FakeChangeSource() override {
        // Once the service and its registry are gone there is nothing left to unregister from.
        if (registry_.lock()) unregister_();
    }

  private:
    std::weak_ptr<void> registry_;
    std::function<void()> unregister_;
};
}  // namespace

void FakePowerSources::setDescriptions(std::optional<std::vector<Dictionary>> descriptions) {
    std::lock_guard lock(mutex_);
    descriptions_ = std::move(descriptions);
}

std::optional<std::vector<Dictionary>> FakePowerSources::copyPowerSourceDescriptions() {
    std::lock_guard lock(mutex_);
    return descriptions_;
}

std::unique_ptr<PowerSourceChangeSource> FakePowerSources::createChangeSource(
    std::function<void()> handler) {
    std::shared_ptr<Registry> registry;
    {
        std::lock_guard lock(mutex_);
        if (!handlers_) handlers_ = std::make_shared<Registry>();
        registry = handlers_;
    }
    int id;
    {
        std::lock_guard lock(registry->mutex);
        id = registry->next++;
        registry->handlers[id] = std::move(handler);
    }
    std::weak_ptr<Registry> weak = registry;
    // The callback holds the registry weakly too; a strong reference would keep it alive as long
    // as the source.
    return std::make_unique<FakeChangeSource>(registry, [weak, id] {
        if (auto r = weak.lock()) {
            std::lock_guard lock(r->mutex);
            r->handlers.erase(id);
        }
    });
}

void FakePowerSources::signalChange() {
    std::shared_ptr<Registry> registry;
    {
        std::lock_guard lock(mutex_);
        registry = handlers_;
    }
    if (!registry) return;
    std::map<int, std::function<void()>> handlers;
    {
        std::lock_guard lock(registry->mutex);
        // Copied so that handlers run without the lock and may create or drop change sources. One
        // dropped during the round is still called from the copy.
        handlers = registry->handlers;
    }
    for (auto& [id, handler] : handlers) handler();
}

}  // namespace tw::platform::iokit
