/*
 * Chooses the stopping level and its estimate together, so the two fields returned describe the
 * same end point.
 */
#include "Tidewarden/present/ChargeStop.hpp"

#include "core/charge/ChargeOutlook.hpp"

namespace tw::present {

ChargeStop chargeStop(const core::BatterySnapshot& snapshot,
                      const std::optional<core::ChargeStatus>& status,
                      const core::ChargeSettings& settings) {
    if (status) {
        // A target of exactly 100 takes the battery's own estimate, as do a missing status and one
        // that is not `Charging`.
        if (const auto* charging = status->as<core::ChargeStatus::Charging>();
            charging && charging->target < 100) {
            return {charging->target,
                    core::ChargeOutlook::minutesToReach(charging->target, snapshot, settings)};
        }
    }
    return {std::nullopt, snapshot.timeToFullMinutes};
}

}  // namespace tw::present
