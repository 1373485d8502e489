// The daemon's bindings of the helper's platform services to the simulated Mac.

#include "helper/HelperEnvironment.hpp"

#include <unistd.h>

#include <cstdio>

#include "core/battery/IOKitBatteryReader.hpp"
#include "core/charge/MacOSChargeLimit.hpp"
#include "helper/HelperFailure.hpp"
#include "helper/SelfUpdate.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/iokit/SystemPower.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/process/Process.hpp"
#include "shared/HelperFiles.hpp"

namespace tw::helper {

namespace HF = shared::HelperFiles;

namespace {
// Applies to each run, not each request: setPowerModeBody may fall back to a second run, so one
// request can take up to about 20 s.
constexpr std::chrono::seconds kPMSetTimeout{10};
}  // namespace

int runPMSet(platform::process::ProcessRunner& runner, const std::vector<std::string>& arguments) {
    platform::process::Request request;
    request.executable = std::string(platform::mac::names::pmsetPath);
    request.arguments = arguments;
    request.captureOutput = false;
    request.timeout = kPMSetTimeout;
    auto result = runner.run(request);
    // Checked before the status is used, which means something only for a tool that started and
    // ended by itself. A non-zero status is returned, not thrown, because setPowerModeBody reacts
    // to it by trying the older switch.
    if (!result.started) throw HelperFailure(result.startError);
    if (result.timedOut) throw HelperFailure("pmset timed out");
    return result.terminationStatus;
}

HelperEnvironment HelperEnvironment::system() {
    // The clock stays null, so HelperService picks the default one.
    HelperEnvironment env;
    env.openSMC = [] { return std::make_unique<smc::SMCConnection>(); };
    env.chip = [] { return smc::currentMacChip(); };
    // The helper reads the registry only: no SMC connection and no system report.
    auto reader = std::make_shared<core::IOKitBatteryReader>(nullptr, false);
    env.batteryLevel = [reader]() -> std::optional<int> {
        try {
            return reader->read().percent;
        } catch (const std::exception&) {
            // An unreadable battery counts as too low: setAdapterDisabledBody then refuses to
            // switch the adapter off.
            return std::nullopt;
        }
    };
    env.setSleepDisabled = [](bool disabled) {
        return platform::iokit::setSystemPowerSetting(platform::iokit::kSleepDisabledSetting,
                                                      disabled);
    };
    env.runPMSet = [](const std::vector<std::string>& arguments) {
        // Qualified because the plain name would find the struct's own member of that name.
        return helper::runPMSet(platform::process::systemProcessRunner(), arguments);
    };
    auto limit = std::make_shared<core::MacOSChargeLimit>(platform::macPath(HF::supportDirectory) /
                                                          std::string(HF::macOSLimitOriginal));
    // Both functions share one limit object, so a restore works on the same object and file path
    // as the set before it.
    env.setMacOSLimit = [limit](const core::MacOSLimitSetting& setting) { limit->set(setting); };
    env.restoreMacOSLimit = [limit] { limit->restore(); };
    env.ownTeamIdentifier = [] { return SelfUpdate::signedTeamOfThisProcess(); };
    env.exitProcess = [](int status) {
        // _exit skips the usual flushing of stdio buffers, so pending output would be lost without
        // this.
        std::fflush(nullptr);
        ::_exit(status);
    };
    return env;
}

}  // namespace tw::helper
