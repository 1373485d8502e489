#pragma once

// The diagnostics report for support: one JSON file in the user's Downloads folder describing
// the application, the Mac, the charge control, the helper, the settings, the latest reading,
// the system's battery health, the raw SMC keys and the last hour of history.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/time/Calendar.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/time/Date.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCReading.hpp"

namespace tw::model {

// Everything the report is made of, gathered by the caller.
struct DiagnosticsInputs {
    // The bundle's "CFBundleShortVersionString"; none when the information dictionary or the key
    // is missing.
    std::optional<std::string> appVersion;
    std::string hardwareModel;
    smc::MacChip chip = smc::MacChip::appleSilicon;
    std::string systemVersion;
    smc::ChargeBackend backend = smc::ChargeBackend::unsupported;
    HelperStatus helperStatus;
    std::vector<std::string> conflicts;
    core::ChargeSettings settings;
    std::optional<core::BatterySnapshot> snapshot;
    // The battery-health entry of the system report; none when the tool gave none.
    std::optional<OrderedJson> systemInformation;
    // A fresh SMC connection; none when it could not be opened.
    const smc::SMCReading* smc = nullptr;
    // The model's history store, when it has one.
    core::HistoryStore* history = nullptr;
    Date now{};
};

// The report object. Each optional part that cannot be had only drops its key.
Json diagnosticsReport(const DiagnosticsInputs& inputs);

// "Tidewarden-diagnostics-yyyy-MM-dd-HHmm.json" in the calendar's time zone.
std::string diagnosticsFileName(Date now, const core::Calendar& calendar);

// Writes the report pretty-printed with sorted keys to `folder` (created when missing), replacing
// a report of the same minute. Returns the file, or none when it could not be written.
std::optional<std::filesystem::path> writeDiagnosticsReport(const Json& report,
                                                            const std::filesystem::path& folder,
                                                            Date now,
                                                            const core::Calendar& calendar);

}  // namespace tw::model
