#pragma once

// The pure rules of charging. A decision reads no clock, device or file and keeps nothing
// between calls: everything it remembers travels in the ControllerState it is given and returns,
// so the engine can run it every second and tests can replay any situation.

#include <optional>
#include <utility>

#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "platform/time/Date.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::core::ChargeController {

// Plugged in at or below this level the battery always charges.
inline constexpr int safetyFloorPercent = shared::HelperConstants::safetyFloorPercent;
// A hold at the limit is never kept below this level.
inline constexpr int minimumHoldPercent = 20;
// Heat Guard lets charging resume this far below its maximum temperature.
inline constexpr double heatResumeMarginC = 0.5;
// The calibration's hour at full, and the level it runs down to.
inline constexpr double calibrationHoldSeconds = 3600.0;
inline constexpr int calibrationLowPercent = 15;
// Upper bound on calibration steps taken in one decision.
inline constexpr int maxCalibrationStepsPerDecision = 5;

struct Result {
    ChargeDecision decision;
    ControllerState state;
};

// What the hardware should do now, and the next state.
// `previousStatus` (the previous decision's status) only decides whether a new hold raises
// `limitReached`; `now` only starts and times the calibration's hour at full; without
// `canSwitchAdapter` no decision ever switches the adapter off.
Result decide(const BatterySnapshot& snapshot, const ChargeSettings& settings,
              const ControllerState& state, const std::optional<ChargeStatus>& previousStatus,
              Date now, bool canSwitchAdapter);

// The level the rules work with: the battery's own percentage (rounded, halves away from zero)
// when the user chose it, else the one macOS shows. A raw percentage that cannot be rounded to an
// integer (not finite, or beyond the integer range) falls back to macOS's.
int level(const BatterySnapshot& snapshot, const ChargeSettings& settings);
// The same reading before rounding: the raw percentage itself when the user chose it and it can
// stand for the level, else macOS's. Estimates and drawn bars use it; `level` is it rounded.
double preciseLevel(const BatterySnapshot& snapshot, const ChargeSettings& settings);
// Whether a raw percentage can stand for the level: finite, and rounding into the integer range.
bool isUsableRawPercent(double rawPercent);

// The firmware charge limit that belongs to a mode: 100 while charging to full (Full Sail, and
// the calibration until its last step), else the clamped limit.
int firmwareLimit(const ChargeMode& mode, const ChargeSettings& settings);

}  // namespace tw::core::ChargeController
