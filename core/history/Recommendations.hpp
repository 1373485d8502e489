#pragma once

#include <array>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/history/BatterySample.hpp"
#include "platform/time/Date.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw::core {

// One piece of advice: a setting to change, in the order they are offered.
enum class Recommendation {
    heatProtection,      // turn on Heat Guard
    chargeLimit,         // set a limit below 100 %
    automaticDischarge,  // turn on automatic discharge
    sailing,             // turn on Drift
    calibration,         // calibrate the battery
};
// The raw value is the case name; it is also the coded form and the key of a dismissal.
inline constexpr auto kRecommendationNames = enumNames<Recommendation>({
    {Recommendation::heatProtection, "heatProtection"},
    {Recommendation::chargeLimit, "chargeLimit"},
    {Recommendation::automaticDischarge, "automaticDischarge"},
    {Recommendation::sailing, "sailing"},
    {Recommendation::calibration, "calibration"},
});
inline constexpr std::array<Recommendation, 5> kAllRecommendations = kRecommendationNames.values();

// How long a dismissed suggestion stays hidden: 30 days.
inline constexpr double recommendationDismissInterval = 2'592'000;

constexpr std::string_view rawValue(Recommendation recommendation) {
    return kRecommendationNames.name(recommendation);
}
void to_json(nlohmann::json& j, Recommendation recommendation);
void from_json(const nlohmann::json& j, Recommendation& recommendation);

// How the Mac was used over a span of history.
struct UsageStats {
    double days = 0;          // span of the samples
    double pluggedShare = 0;  // share of samples with the adapter connected, 0…1
    std::optional<double> maxChargingTemperatureC;  // hottest charging sample
    double topUpsPerDay = 0;  // charging restarts within 3 points of the limit, per day

    static UsageStats empty() { return {}; }

    UsageStats() = default;
    // `samples` ascending in time; `chargeLimit` the effective limit.
    UsageStats(const std::vector<BatterySample>& samples, int chargeLimit);

    bool operator==(const UsageStats&) const = default;
};

namespace Recommendations {

inline constexpr double heatThresholdC = 35.0;
inline constexpr double pluggedShareThreshold = 0.7;
inline constexpr int dischargeMargin = 5;  // percentage points above the limit
inline constexpr double topUpsPerDayThreshold = 6.0;
inline constexpr double calibrationInterval = 7'776'000;  // 90 days
inline constexpr int calibrationCycles = 50;

// The suggestions that apply now, in the order of Recommendation's cases, leaving out those hidden
// until a later date. `chargeLimit` never comes together with `automaticDischarge` or `sailing`.
std::vector<Recommendation> evaluate(const std::optional<BatterySnapshot>& snapshot,
                                     const ChargeSettings& settings, const UsageStats& stats,
                                     const std::map<Recommendation, Date>& hiddenUntil, Date now);

}  // namespace Recommendations

}  // namespace tw::core
