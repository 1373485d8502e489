/*
 * Turns a battery snapshot, the charge decision and the settings into the popover's short texts
 * and bar value. The functions keep no state, so the same inputs give the same output, and each
 * handles a missing reading itself. The bar and the level text draw on the same shown level, which
 * keeps them in step.
 */
#include "Tidewarden/ui/popover/PopoverTexts.hpp"

#include <cmath>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/PowerSource.hpp"
#include "Tidewarden/present/ShownLevel.hpp"

namespace tw::popover {

std::optional<int> rechargeLevel(const core::ChargeSettings& settings) {
    return present::rechargeFloor(settings);
}

std::string timeText(const std::optional<core::BatterySnapshot>& snapshot,
                     const std::optional<core::ChargeDecision>& decision) {
    // A space, so the result isn't empty even without a snapshot.
    if (!snapshot) return " ";
    // Charging is looked at only when the adapter runs the Mac; otherwise the text gives the time
    // to empty.
    if (present::adapterRunsMac(*snapshot, decision)) {
        if (!snapshot->isCharging) return "On adapter";
        return "Full in " + model::formatMinutes(snapshot->timeToFullMinutes);
    }
    return model::formatMinutes(snapshot->timeToEmptyMinutes) + " left";
}

double barPercent(const std::optional<core::BatterySnapshot>& snapshot,
                  const core::ChargeSettings& settings) {
    const auto level = present::shownLevel(snapshot, settings);
    // Without a level the bar is empty, while levelText shows the placeholder. The bar takes the
    // exact value, the text the whole one.
    return level ? level->exact : 0;
}

std::string levelText(const std::optional<core::BatterySnapshot>& snapshot,
                      const core::ChargeSettings& settings) {
    const auto level = present::shownLevel(snapshot, settings);
    if (!level) return std::string(present::kNoValue);
    return present::percentText(level->whole);
}

std::string limitLabel(std::optional<int> draft, int chargeLimit) {
    // A draft wins and is shown as given; only the stored limit is clamped. A draft of 85 over a
    // stored 80 shows 85.
    return "Limit " +
           present::percentText(draft.value_or(core::ChargeSettings::clampedLimit(chargeLimit)));
}

Tiles tiles(const core::BatterySnapshot& snapshot, const std::optional<core::ChargeStatus>& status,
            const core::ChargeSettings& settings) {
    Tiles t;
    const double temperature = snapshot.temperatureC;
    t.temperature = present::figureText("%.1f°C", temperature);
    // A reading that isn't finite is replaced by absolute zero, so it can't count as warm by its
    // own value; the status is still passed on.
    t.warm = std::isfinite(temperature) ? settings.isWarm(status, temperature)
                                        : settings.isWarm(status, -273.15);
    const double load = core::PowerFlow(snapshot).systemLoadW;
    t.systemLoad = present::figureText("%.1f W", load);
    return t;
}

}  // namespace tw::popover
