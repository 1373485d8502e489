// The simulated Mac's saved state (.macsim/state.json) is read at every start of its daemon, and
// a state it cannot read must be reported, never crash the daemon (or it would never start
// again). What it accepts it saves back as a state that restores to the same machine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "macsim/Machine.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "platform/Error.hpp"
#include "platform/json/BoundedJson.hpp"
#include "platform/log/Log.hpp"

namespace macsim = tw::macsim;

namespace {

macsim::MachineConfig config(std::uint8_t pick) {
    static const auto profiles = macsim::builtinProfiles();
    macsim::MachineConfig c;
    c.profile = profiles[pick % profiles.size()];
    c.manualTime = true;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tw::platform::log::setConsoleEnabled(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 64 * 1024) return 0;
    const std::uint8_t pick = data[0];
    auto parsed = tw::platform::json::parseBounded(
        std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    if (!parsed.ok()) return 0;
    macsim::Machine machine(config(pick));
    try {
        machine.restoreState(parsed.value);
    } catch (const tw::Error&) {
        return 0;
    }
    auto saved = machine.savedState();
    macsim::Machine again(config(pick));
    again.restoreState(saved);
    if (again.savedState() != saved) std::abort();
    (void)machine.status();
    return 0;
}
