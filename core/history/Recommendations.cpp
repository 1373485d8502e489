#include "core/history/Recommendations.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json/Json.hpp"
#include "platform/time/Elapsed.hpp"

namespace tw::core {

void to_json(nlohmann::json& j, Recommendation recommendation) {
    j = std::string(rawValue(recommendation));
}

void from_json(const nlohmann::json& j, Recommendation& recommendation) {
    if (!j.is_string()) json::throwUnknownRawValue("Recommendation", j);
    auto value = kRecommendationNames.parse(j.get<std::string>());
    if (!value) json::throwUnknownRawValue("Recommendation", j);
    recommendation = *value;
}

UsageStats::UsageStats(const std::vector<BatterySample>& samples, int chargeLimit) {
    if (samples.empty()) return;
    days = secondsBetween(samples.front().timestamp, samples.back().timestamp) / 86'400.0;
    std::size_t plugged = 0;
    for (const auto& s : samples) {
        if (s.isPluggedIn) ++plugged;
        if (s.isCharging) {
            maxChargingTemperatureC =
                std::max(maxChargingTemperatureC.value_or(s.temperatureC), s.temperatureC);
        }
    }
    pluggedShare = static_cast<double>(plugged) / static_cast<double>(samples.size());
    // A top-up: charging starts again (plugged in) within 3 points of the limit, the pattern of a
    // battery held at its limit and nudged back up over and over.
    int topUps = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto& previous = samples[i - 1];
        const auto& current = samples[i];
        if (current.isPluggedIn && current.isCharging && !previous.isCharging &&
            current.percent >= static_cast<std::int64_t>(chargeLimit) - 3) {
            ++topUps;
        }
    }
    topUpsPerDay = topUps / std::max(1.0, days);
}

namespace Recommendations {

std::vector<Recommendation> evaluate(const std::optional<BatterySnapshot>& snapshot,
                                     const ChargeSettings& settings, const UsageStats& stats,
                                     const std::map<Recommendation, Date>& hiddenUntil, Date now) {
    std::vector<Recommendation> candidates;
    const int limit = settings.effectiveLimit();

    if (!settings.heatProtectionEnabled) {
        const bool hotNow = snapshot && snapshot->isPluggedIn && snapshot->isCharging &&
                            snapshot->temperatureC >= heatThresholdC;
        const bool hotLately =
            stats.maxChargingTemperatureC && *stats.maxChargingTemperatureC >= heatThresholdC;
        if (hotNow || hotLately) candidates.push_back(Recommendation::heatProtection);
    }

    // Without a limit the first advice is to set one; the finer ones only make sense with a limit.
    if (stats.days >= 1 && settings.chargeLimit >= 100) {
        if (stats.pluggedShare >= pluggedShareThreshold)
            candidates.push_back(Recommendation::chargeLimit);
    } else {
        if (settings.chargeLimit < 100 && !settings.automaticDischarge && snapshot &&
            snapshot->isPluggedIn && snapshot->percent >= limit + dischargeMargin) {
            candidates.push_back(Recommendation::automaticDischarge);
        }
        if (stats.days >= 1 && settings.chargeLimit < 100 && !settings.sailingEnabled &&
            stats.topUpsPerDay >= topUpsPerDayThreshold) {
            candidates.push_back(Recommendation::sailing);
        }
    }

    if (!settings.lastCalibrationDate) {
        if (snapshot && snapshot->cycleCount >= calibrationCycles && stats.days >= 1) {
            candidates.push_back(Recommendation::calibration);
        }
    } else if (hasElapsedOrWentFarBack(*settings.lastCalibrationDate, now, calibrationInterval)) {
        // A small step back of the clock right after a calibration asks for no other; one further
        // back than the interval is not waited out.
        candidates.push_back(Recommendation::calibration);
    }

    std::vector<Recommendation> result;
    for (auto candidate : candidates) {
        auto hidden = hiddenUntil.find(candidate);
        // The dismissal lasts its interval by the clock; a clock set back further than that since
        // the dismissal ends it instead of hiding the advice for as long as the jump.
        if (hidden == hiddenUntil.end() ||
            hasElapsedOrWentFarBack(addSeconds(hidden->second, -recommendationDismissInterval), now,
                                    recommendationDismissInterval)) {
            result.push_back(candidate);
        }
    }
    return result;
}

}  // namespace Recommendations

}  // namespace tw::core
