/*
 * Plays the Objective-C runtime for the smart charging client class. A caller looks the class up,
 * allocates an object and sends it messages: check() vets the object and selector, and answer()
 * makes the reply. answer() does not look the object up itself, so check() has to come first. The
 * kind of client is worked out anew on each call, and injected faults shape both the class
 * description and the replies.
 */
#include "macsim/SmartChargeRuntime.hpp"

#include "platform/Error.hpp"
#include "platform/mac/MacNames.hpp"

namespace tw::macsim {

namespace names = platform::mac::names;

namespace {

// allocate() trims its table to this size, so repeated allocations cannot grow it without end.
constexpr std::size_t kMaxObjects = 4096;
constexpr std::string_view kSmartChargeReadError =
    "The smart charging service is not available right now.";
constexpr std::string_view kSmartChargeRefused = "The smart charging service declined the request.";

}  // namespace

SmartChargeRuntime::SmartChargeRuntime(const MacProfile& profile, const ServiceFaults& faults,
                                       const MacOSLimit& limit)
    : profile_(profile), faults_(faults), limit_(limit) {}

SmartChargeClient SmartChargeRuntime::client() const {
    return faults_.smartChargeClient.value_or(profile_.services.smartChargeClient);
}

std::optional<RuntimeClass> SmartChargeRuntime::runtimeClass(std::string_view name) const {
    if (name != names::smartChargeClientClass) return std::nullopt;
    SmartChargeClient kind = client();
    // A missing client looks the same as an unknown class, which also makes allocate() fail.
    if (kind == SmartChargeClient::missing) return std::nullopt;
    RuntimeClass cls;
    cls.id = 0x1f0a3c000;
    cls.framework = std::string(names::powerUIFrameworkPath);
    cls.methods.push_back({"init", "@16@0:8"});
    for (const auto& method : names::smartChargeClientMethods) {
        std::string types(method.types);
        if (kind == SmartChargeClient::misencoded &&
            method.selector == faults_.misencodedSelector) {
            // An older macOS answered a plain BOOL where this one answers a wider integer.
            types[0] = types[0] == 'B' ? 'Q' : 'B';
        }
        cls.methods.push_back({std::string(method.selector), types});
    }
    cls.methods.push_back({"clientName", "@16@0:8"});
    return cls;
}

std::optional<std::uint64_t> SmartChargeRuntime::allocate(std::string_view className) {
    if (!runtimeClass(className)) return std::nullopt;
    std::uint64_t id = nextObject_;
    nextObject_ += 0x20;
    objects_[id] = std::string(className);
    while (objects_.size() > kMaxObjects) objects_.erase(objects_.begin());
    return id;
}

void SmartChargeRuntime::check(std::uint64_t object, std::string_view selector) const {
    auto o = objects_.find(object);
    if (o == objects_.end()) throw tw::Error("message sent to an unknown object");
    // Looked up again for each message, so an object allocated earlier is refused once the client
    // kind has become missing.
    auto cls = runtimeClass(o->second);
    if (!cls) throw tw::Error("message sent to an object whose class is gone");
    bool known = false;
    for (const auto& m : cls->methods) known = known || m.selector == selector;
    if (!known) throw tw::Error("unrecognized selector " + std::string(selector));
}

MessageReply SmartChargeRuntime::answer(
    std::uint64_t object, std::string_view selector, const OrderedJson& arguments,
    const std::function<void(bool enabled)>& changeLimit) const {
    if (selector == names::selector::initWithClientName) {
        // Exactly one string argument returns the same object; anything else returns 0, the null
        // object.
        bool named = arguments.is_array() && arguments.size() == 1 && arguments[0].is_string();
        return {named ? object : 0, std::nullopt};
    }
    if (selector == names::selector::isMCLSupported) {
        return {client() == SmartChargeClient::unsupported ? 0u : 1u, std::nullopt};
    }
    if (selector == names::selector::isMCLCurrentlyEnabled) {
        // The error text tells this 0 apart from the plain 0 of a limit that is off.
        if (faults_.smartChargeReadError) return {0, std::string(kSmartChargeReadError)};
        return {limit_.state().enabled ? 1u : 0u, std::nullopt};
    }
    if (selector == names::selector::getMCLLimitWithError) {
        if (faults_.smartChargeReadError) return {0, std::string(kSmartChargeReadError)};
        // Keeps the low byte only: 80 stays 80, while 256 would read as 0.
        return {std::uint64_t(limit_.state().limitPercent & 0xff), std::nullopt};
    }
    if (selector == names::selector::enableMCL || selector == names::selector::disableMCL) {
        // Both refusals return before changeLimit runs, so the limit stays as it was.
        if (faults_.smartChargeRefusal == "error") return {0, std::string(kSmartChargeRefused)};
        if (faults_.smartChargeRefusal == "silent") return {0, std::nullopt};
        changeLimit(selector == names::selector::enableMCL);
        return {1, std::nullopt};
    }
    return {0, std::nullopt};
}

}  // namespace tw::macsim
