/*
 * Looks up a service's properties by sending its class name over the transport and unpacking the
 * reply, with every expected failure turned into an empty result.
 */
#include "platform/iokit/Registry.hpp"

#include "platform/mac/Protocol.hpp"

namespace tw::platform::iokit {

namespace proto = mac::protocol;
namespace field = mac::protocol::clientField;

MacRegistry::MacRegistry(std::shared_ptr<mac::Transport> transport)
    : transport_(std::move(transport)) {}

std::optional<Dictionary> MacRegistry::copyMatchingProperties(std::string_view className) {
    try {
        OrderedJson reply = mac::transportOrSystem(transport_)
                                ->call({{std::string(proto::kOp), proto::op::registryCopy},
                                        {field::className, std::string(className)}});
        // Both flags must be true, and a missing one counts as false.
        if (!reply.value(proto::kOk, false) || !reply.value(field::found, false)) {
            return std::nullopt;
        }
        auto it = reply.find(field::properties);
        if (it == reply.end() || !it->is_object()) return std::nullopt;
        // Moved out of the reply, which is discarded here, so a large dictionary is not copied;
        // its key order is kept.
        return std::move(*it);
    } catch (const tw::Error&) {
        // An unreachable Mac is a registry without that service, as a failed copy is.
        return std::nullopt;
    }
}

}  // namespace tw::platform::iokit
