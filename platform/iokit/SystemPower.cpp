/*
 * Sends one named on/off setting over the transport and folds the outcome into a return code.
 */
#include "platform/iokit/SystemPower.hpp"

#include <nlohmann/json.hpp>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::iokit {

namespace proto = mac::protocol;
namespace field = mac::protocol::clientField;

ReturnCode setSystemPowerSetting(std::string_view name, bool value,
                                 const std::shared_ptr<mac::Transport>& transport) {
    try {
        OrderedJson reply = mac::transportOrSystem(transport)->call(
            {{std::string(proto::kOp), proto::op::powerSetting},
             {field::name, std::string(name)},
             {field::value, value}});
        // A reply without the ok field counts as a refusal. The reply's other fields are not read,
        // so all refusals look alike to the caller.
        return reply.value(proto::kOk, false) ? kReturnSuccess : kReturnNotPrivileged;
    } catch (const tw::Error&) {
        return kReturnNotResponding;
    }
}

}  // namespace tw::platform::iokit
