// The real services behind the model's dependencies, for the program: this Mac's SMC and battery,
// the history database in the application's data folder, the process list, the power-management
// tool, and what the diagnostics report says about the application and the Mac.

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/system/ConflictDetection.hpp"
#include "Tidewarden/model/system/SystemQueries.hpp"
#include "core/battery/IOKitBatteryReader.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/UserFolders.hpp"
#include "platform/sysctl/Sysctl.hpp"
#include "smc/SMCConnection.hpp"

namespace tw::model {

void AppModel::useSystemServices(Dependencies& deps) {
    deps.chip = smc::currentMacChip();
    deps.openSMC = [] { return std::make_shared<smc::SMCConnection>(); };
    deps.makeReader = [](std::shared_ptr<smc::SMCReading> smc) {
        return std::make_shared<core::IOKitBatteryReader>(std::move(smc), true);
    };
    deps.openHistory = [](smc::MacChip chip) {
        return core::HistoryStore::openSettingDamagedAside(core::HistoryStore::defaultLocation(),
                                                           chip);
    };
    deps.detectConflicts = [] { return detectConflicts(); };
    deps.readPowerModes = [] { return readPowerModes(); };
    deps.calendar = [] { return core::Calendar::current(); };
    deps.hostSeconds = steadySeconds;

    auto live = LiveMonitor::systemDependencies(deps.mainActor, deps.background, deps.router,
                                                deps.workspace);
    deps.measureEnergy = std::move(live.measureEnergy);
    deps.isAlive = std::move(live.isAlive);
    deps.ownPID = live.ownPID;
    deps.ownBundleID = std::move(live.ownBundleID);

    deps.appVersion = [] { return platform::Bundle::main().shortVersion(); };
    deps.hardwareModel = [] { return model::hardwareModel(); };
    deps.systemVersion = [] { return platform::sysctl::operatingSystemVersionString(); };
    deps.systemInformation = [] { return core::IOKitBatteryReader::systemProfilerBatteryHealth(); };
    deps.downloadsFolder = [] { return platform::downloadsDirectory(); };
}

}  // namespace tw::model
