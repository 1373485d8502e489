/*
 * Turns a battery snapshot, the engine's decision or status and the charge settings into the
 * popover's texts and figures. The functions keep no state and can be called in any order. Without
 * a snapshot, or with a reading that is not finite, they give a placeholder or 0 instead of
 * formatting a meaningless number.
 */
#include "Tidewarden/popover/PopoverTexts.hpp"

#include <algorithm>
#include <cmath>

#include "Tidewarden/design/NumberFormat.hpp"
#include "Tidewarden/model/StatusTexts.hpp"
#include "Tidewarden/statusitem/StatusItemTexts.hpp"

namespace tw::popover {

std::optional<int> rechargeLevel(const core::ChargeSettings& settings) {
    if (!settings.sailingEnabled) return std::nullopt;
    // Only the limit is clamped before the subtraction: 80 with a sailing level of 5 gives 75, and
    // a stored limit of 10 counts as 20 and gives 15.
    return std::clamp(settings.chargeLimit, 20, 100) - settings.sailingLevel;
}

std::string timeText(const std::optional<core::BatterySnapshot>& snapshot,
                     const std::optional<core::ChargeDecision>& decision) {
    if (!snapshot) return " ";
    // Until there is a decision the adapter counts as on. With the cable in but the adapter
    // switched off by the decision, the text falls through to the time left on battery.
    const bool adapterOn = !decision || decision->adapterEnabled;
    if (snapshot->isPluggedIn && adapterOn) {
        if (!snapshot->isCharging) return "On adapter";
        return "Full in " + model::formatMinutes(snapshot->timeToFullMinutes);
    }
    return model::formatMinutes(snapshot->timeToEmptyMinutes) + " left";
}

double barPercent(const std::optional<core::BatterySnapshot>& snapshot,
                  bool useHardwarePercentage) {
    if (!snapshot) return 0;
    const double level = useHardwarePercentage ? snapshot->rawPercent : snapshot->percent;
    return std::isfinite(level) ? level : 0;
}

std::string levelText(const std::optional<core::BatterySnapshot>& snapshot,
                      bool useHardwarePercentage) {
    if (!snapshot) return "—";
    return std::to_string(statusitem::displayedPercent(snapshot, useHardwarePercentage)) + "%";
}

std::string limitLabel(std::optional<int> draft, int chargeLimit) {
    // A draft is shown exactly as given, while the stored limit is clamped first: without a draft,
    // a stored 10 reads "Limit 20%".
    return "Limit " + std::to_string(draft.value_or(std::clamp(chargeLimit, 20, 100))) + "%";
}

Tiles tiles(const core::BatterySnapshot& snapshot, const std::optional<core::ChargeStatus>& status,
            const core::ChargeSettings& settings) {
    Tiles t;
    const double temperature = snapshot.temperatureC;
    t.temperature = std::isfinite(temperature) ? design::formatNumber("%.1f°C", temperature) : "—";
    // An unreadable temperature is replaced by absolute zero, so `isWarm` can still judge by the
    // status without being handed NaN.
    t.warm = std::isfinite(temperature) ? settings.isWarm(status, temperature)
                                        : settings.isWarm(status, -273.15);
    const double load = core::PowerFlow(snapshot).systemLoadW;
    t.systemLoad = std::isfinite(load) ? design::formatNumber("%.1f W", load) : "—";
    return t;
}

}  // namespace tw::popover
