/*
 * Builds the report as a JSON object, names its file after the local time and writes it out. The
 * plain fields are set directly, while the parts whose conversion may throw go through part(),
 * which turns a failure into a missing key. Writing is separate from building, and its failures,
 * such as a folder that can't be created, come back as an empty result instead of an exception.
 */
#include "Tidewarden/model/system/DiagnosticsReport.hpp"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/history/BatterySample.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::model {

namespace {

using core::json::DateStyle;

constexpr int kHistoryPoints = 50;
constexpr double kHistorySeconds = 3600.0;

// Two lowercase digits a byte with single spaces between: the bytes 10 and 255 give "0a ff", and
// no bytes give an empty string.
std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Two digits and the terminating null.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        if (i > 0) text += ' ';
        text += pair;
    }
    return text;
}

// Each key has its own try, so one that can't be read is listed as "absent" and the rest are still
// read.
Json smcKeys(const smc::SMCReading& reading) {
    Json keys = Json::object();
    for (auto key : smc::SMCKeys::all) {
        try {
            keys[std::string(key)] = hexBytes(reading.read(key).bytes);
        } catch (const std::exception&) {
            keys[std::string(key)] = "absent";
        }
    }
    return keys;
}

// A part of the report, or nothing when making it fails; the report goes on without it.
template <class F>
std::optional<Json> part(F&& make) {
    try {
        Json value = make();
        // A null result counts as a failure, so the report omits the key instead of showing null.
        if (value.is_null()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Json diagnosticsReport(const DiagnosticsInputs& in) {
    Json report = Json::object();
    report["app"] = in.appVersion.value_or("?");
    report["model"] = in.hardwareModel;
    report["chip"] = in.chip == smc::MacChip::intel ? "intel" : "appleSilicon";
    report["macOS"] = in.systemVersion;
    report["backend"] = std::string(smc::rawValue(in.backend));
    report["helper"] = in.helperStatus.text();
    report["conflicts"] = in.conflicts;

    if (auto settings = part([&] { return core::toJson(in.settings, DateStyle::iso8601); })) {
        report["settings"] = std::move(*settings);
    }
    if (in.snapshot) {
        if (auto snapshot = part([&] { return core::toJson(*in.snapshot, DateStyle::iso8601); })) {
            report["snapshot"] = std::move(*snapshot);
        }
    }
    if (in.systemInformation && in.systemInformation->is_object()) {
        // Re-read as a sorted object, so the file lists its keys in order at every depth.
        if (auto info = part([&] { return Json::parse(in.systemInformation->dump()); })) {
            report["systemInformation"] = std::move(*info);
        }
    }
    if (in.smc) report["smcKeys"] = smcKeys(*in.smc);
    if (in.history) {
        auto history = part([&] {
            Json rows = Json::array();
            // The window ends at the report's own time, not at a new clock reading: for a report
            // made at 14:30 it starts at 13:30.
            auto from = addSeconds(in.now, -kHistorySeconds);
            for (const auto& sample : in.history->samples(from, in.now, kHistoryPoints)) {
                rows.push_back(core::toJson(sample, DateStyle::iso8601));
            }
            return rows;
        });
        // An hour without samples gives an empty array, which is not null, so the key still
        // appears.
        if (history) report["recentHistory"] = std::move(*history);
    }
    return report;
}

std::string diagnosticsFileName(Date now, const core::Calendar& calendar) {
    auto local = calendar.components(now);
    // The stamp has minute precision: 7 March 2025, 09:05 gives "2025-03-07-0905", 15 characters
    // and the null.
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d", local.year, local.month,
                  local.day, local.hour, local.minute);
    return std::string("Tidewarden-diagnostics-") + stamp + ".json";
}

std::optional<std::filesystem::path> writeDiagnosticsReport(const Json& report,
                                                            const std::filesystem::path& folder,
                                                            Date now,
                                                            const core::Calendar& calendar) {
    try {
        std::error_code error;
        // A folder that already exists is not an error here.
        std::filesystem::create_directories(folder, error);
        if (error) return std::nullopt;
        auto file = folder / diagnosticsFileName(now, calendar);
        // Sorted keys come with the object type; invalid UTF-8 is repaired rather than failing.
        std::string text = report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (!out) return std::nullopt;
        out << text;
        // Closing flushes the buffered text, so a write that fails only at this point is still
        // caught by the check below.
        out.close();
        if (!out) return std::nullopt;
        return file;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tw::model
