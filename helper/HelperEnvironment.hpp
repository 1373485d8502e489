#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/charge/MacOSLimitSetting.hpp"
#include "platform/dispatch/Clock.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCConnection.hpp"

namespace tw::platform::process {
class ProcessRunner;
}

namespace tw::helper {

// The platform services the helper works through. Tests hand in fakes; the daemon binds the
// stand-ins of the simulated Mac. Every function is called on one of the helper's queues.
struct HelperEnvironment {
    // Time of the queues, the watchdog and the heartbeat; the default clock when null.
    std::shared_ptr<platform::dispatch::Clock> clock;
    // Opens the helper's SMC connection; throws (SMCError) when it cannot.
    std::function<std::unique_ptr<smc::SMCConnection>()> openSMC;
    // The processor family, for backend detection.
    std::function<smc::MacChip()> chip;
    // The battery level in percent as the helper's registry-only reader sees it; none when the
    // battery cannot be read.
    std::function<std::optional<int>()> batteryLevel;
    // Sets the system power setting "SleepDisabled"; answers the platform's result code.
    std::function<std::int32_t(bool disabled)> setSleepDisabled;
    // Runs the power-management tool with these arguments and answers its termination status.
    // Throws when the tool cannot be started or does not end in time.
    std::function<int(const std::vector<std::string>& arguments)> runPMSet;
    // macOS's own charge limit: apply a setting, or put the user's own setting back. Both throw
    // with the sentence the client is to see.
    std::function<void(const core::MacOSLimitSetting& setting)> setMacOSLimit;
    std::function<void()> restoreMacOSLimit;
    // The team identifier of the running helper's own signature; none (or a throw) when it has
    // no developer signature.
    std::function<std::optional<std::string>()> ownTeamIdentifier;
    // Ends the process with a status (after a self-update).
    std::function<void(int status)> exitProcess;

    // The simulated Mac's services, as the daemon uses them.
    static HelperEnvironment system();
};

// Runs "/usr/bin/pmset" with `arguments` (output discarded, at most 10 s) and answers its
// termination status. Throws the platform's sentence when it cannot start and "pmset timed out"
// when it had to be stopped.
int runPMSet(platform::process::ProcessRunner& runner, const std::vector<std::string>& arguments);

}  // namespace tw::helper
