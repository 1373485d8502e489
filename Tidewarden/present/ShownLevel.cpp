/*
 * Takes its figures from the charge engine's own functions instead of working them out again, so a
 * change to those rules reaches the views too.
 */
#include "Tidewarden/present/ShownLevel.hpp"

#include "core/charge/ChargeController.hpp"

namespace tw::present {

std::optional<ShownLevel> shownLevel(const std::optional<core::BatterySnapshot>& snapshot,
                                     const core::ChargeSettings& settings) {
    if (!snapshot) return std::nullopt;
    // Both forms come from the same reading and settings, so bar and text describe one level.
    return ShownLevel{core::ChargeController::preciseLevel(*snapshot, settings),
                      core::ChargeController::level(*snapshot, settings)};
}

int shownLimit(const core::ChargeSettings& settings) {
    return settings.effectiveLimit();
}

std::optional<int> rechargeFloor(const core::ChargeSettings& settings) {
    if (!settings.sailingEnabled) return std::nullopt;
    return settings.resumePercent();
}

}  // namespace tw::present
