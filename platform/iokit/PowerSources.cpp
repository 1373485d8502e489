/*
 * Reads the Mac's power sources with one request over the transport, and reports their changes
 * through a subscription on it that lives as long as the returned source object.
 */
#include "platform/iokit/PowerSources.hpp"

#include "platform/mac/Protocol.hpp"

namespace tw::platform::iokit {

namespace proto = mac::protocol;
namespace field = mac::protocol::clientField;

namespace {
// Owns the subscription and does nothing else: destroying this object destroys the subscription.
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
        // A reply that is not ok, or has no array of sources, gives none. An empty array gives an
        // empty list instead, so "no sources" and "no answer" stay distinct.
        if (!reply.value(proto::kOk, false) || it == reply.end() || !it->is_array())
            return std::nullopt;
        std::vector<Dictionary> out;
        for (auto& source : *it) {
            // Entries that are not objects are dropped and the rest keep their order: an object, a
            // number and an object give two descriptions.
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
                // Other kinds of event may arrive on the same subscription; the handler hears only
                // of power sources.
                if (e.kind == proto::event::powerSources) handler();
            });
    if (!subscription) return nullptr;
    return std::make_unique<TransportChangeSource>(std::move(subscription));
}

}  // namespace tw::platform::iokit
