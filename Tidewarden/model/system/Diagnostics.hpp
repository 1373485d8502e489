#pragma once

// The diagnostics export for support: gathers what the report says about the application, the
// Mac and the model at the moment of the export, and writes it to the Downloads folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/time/Calendar.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCReading.hpp"

namespace tw::model {

class Diagnostics {
  public:
    // Where the report's parts come from. Every reference must outlive this; an empty function
    // leaves its part out (or, for the Downloads folder, the report unwritten).
    struct Dependencies {
        // The bundle's short version; the Mac's model identifier, chip and system version; the
        // battery-health entry of the system report.
        std::function<std::optional<std::string>()> appVersion;
        std::function<std::string()> hardwareModel;
        smc::MacChip chip = smc::MacChip::appleSilicon;
        std::function<std::string()> systemVersion;
        std::function<std::optional<OrderedJson>()> systemInformation;
        // Opens a fresh SMC connection for the raw keys; none, or a throw, when it cannot.
        std::function<std::shared_ptr<smc::SMCReading>()> openSMC;
        // Where reports go; throws when there is no such folder.
        std::function<std::filesystem::path()> downloadsFolder;
        // The user's calendar, for the file's name; none: the current one.
        std::function<core::Calendar()> calendar;
        // The model's state as it is now.
        const platform::observe::Published<smc::ChargeBackend>& backend;
        const platform::observe::Published<HelperStatus>& helperStatus;
        const platform::observe::Published<std::vector<std::string>>& conflicts;
        std::function<core::ChargeSettings()> settings;
        std::function<std::optional<core::BatterySnapshot>()> snapshot;
        // The history store, when the model has one.
        std::function<core::HistoryStore*()> history;
        std::function<Date()> now;
    };

    explicit Diagnostics(Dependencies dependencies);

    // Writes the diagnostics report to the Downloads folder; the file, or none when it could not
    // be written.
    std::optional<std::filesystem::path> exportDiagnostics();

  private:
    Dependencies deps_;
};

}  // namespace tw::model
