#include "platform/iokit/PowerSources.hpp"

#include <map>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::iokit {

namespace proto = mac::protocol;
namespace field = mac::protocol::clientField;

namespace {
class TransportChangeSource : public PowerSourceChangeSource {
  public:
    explicit TransportChangeSource(std::unique_ptr<mac::Subscription> subscription)
        : subscription_(std::move(subscription)) {}

  private:
    std::unique_ptr<mac::Subscription> subscription_;
};
}  // namespace

MacPowerSources::MacPowerSources(std::shared_ptr<mac::Transport> transport)
    : transport_(std::move(transport)) {}

std::optional<std::vector<Dictionary>> MacPowerSources::copyPowerSourceDescriptions() {
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::powerSources}});
        auto it = reply.find(field::sources);
        if (!reply.value(proto::kOk, false) || it == reply.end() || !it->is_array())
            return std::nullopt;
        std::vector<Dictionary> out;
        for (auto& source : *it) {
            if (source.is_object()) out.push_back(std::move(source));
        }
        return out;
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

std::unique_ptr<PowerSourceChangeSource> MacPowerSources::createChangeSource(
    std::function<void()> handler) {
    auto subscription =
        mac::transportOrSystem(transport_)
            ->subscribe({}, true, [handler = std::move(handler)](const mac::Event& e) {
                if (e.kind == proto::event::powerSources) handler();
            });
    if (!subscription) return nullptr;
    return std::make_unique<TransportChangeSource>(std::move(subscription));
}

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
        handlers = registry->handlers;
    }
    for (auto& [id, handler] : handlers) handler();
}

}  // namespace tw::platform::iokit
