// Requests on the simulated Mac's sockets come from any local user. Whatever a request holds, the
// router answers it (never throws, never crashes the daemon) with {"ok": true, ...} or
// {"ok": false, "error": sentence}, and an SMC frame gets a reply frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "macsim/Machine.hpp"
#include "macsim/RequestRouter.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "platform/json/BoundedJson.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/Protocol.hpp"
#include "smc/SMCRecord.hpp"

namespace macsim = tw::macsim;
namespace proto = tw::platform::mac::protocol;

namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kStranger = 4242;

void checkReply(const tw::OrderedJson& reply) {
    if (!reply.is_object()) std::abort();
    auto ok = reply.find(proto::kOk);
    if (ok == reply.end() || !ok->is_boolean()) std::abort();
    if (!ok->get<bool>()) {
        auto error = reply.find(proto::kError);
        if (error == reply.end() || !error->is_string() || error->get<std::string>().empty())
            std::abort();
    }
    // The reply goes back out as text: it must be printable as JSON.
    (void)reply.dump(-1, ' ', false, tw::OrderedJson::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::platform::log::setConsoleEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    // The first byte picks the socket and who asks; the rest is the frame's payload.
    const std::uint8_t how = data[0];
    std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    macsim::RequestContext context;
    context.channel = (how & 1) ? macsim::Channel::control : macsim::Channel::client;
    context.uid = (how & 2) ? kStranger : kRoot;
    context.pid = 1;

    static const auto profiles = macsim::builtinProfiles();
    macsim::MachineConfig config;
    config.profile = profiles[(how >> 2) % profiles.size()];
    config.rootUid = kRoot;
    config.manualTime = true;
    macsim::Machine machine(std::move(config));
    macsim::RequestRouter router(machine);

    if (!payload.empty() && payload.front() == proto::kSMCFrameTag) {
        auto reply = router.handleSMCFrame(payload, context);
        if (reply.size() != proto::kSMCFrameHeaderBytes &&
            reply.size() != proto::kSMCFrameHeaderBytes + tw::smc::kSMCRecordSize) {
            std::abort();
        }
        if (reply.front() != proto::kSMCFrameTag) std::abort();
        return 0;
    }
    auto reply = router.handleText(payload, context);
    checkReply(reply);
    if (reply[proto::kOk].get<bool>()) {
        // A request that was answered can be asked again of the changed machine.
        checkReply(router.handleText(payload, context));
        (void)machine.status();
    }
    // The daemon keeps a subscription's names itself: a bad one is refused with a sentence.
    auto parsed = tw::platform::json::parseBounded(payload);
    if (parsed.ok() && parsed.value.is_object()) {
        try {
            (void)macsim::RequestRouter::parseSubscription(parsed.value);
        } catch (const tw::Error&) {
        }
    }
    return 0;
}
