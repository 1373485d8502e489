#pragma once

// The battery level and charge limit every view shows, read exactly as the charge engine reads
// them. The menu-bar item, the popover, the overview and the charts all take them from here, so
// the figure a user sees is the one the battery is held by, whatever the settings or the reading.

#include <optional>

#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeSettings.hpp"

namespace tw::present {

struct ShownLevel {
    // The level with its fraction, for what is drawn to scale (bars, the flow picture's fill).
    double exact = 0;
    // The level as a whole percentage, for texts: the very level the engine decides with.
    int whole = 0;

    bool operator==(const ShownLevel&) const = default;
};

// The level to show for a reading: the battery's own percentage when `settings` choose it and it
// is a usable number, else macOS's; none without a reading. Callers pass the settings whose
// decisions they show (the stored ones or the engine's effective ones).
std::optional<ShownLevel> shownLevel(const std::optional<core::BatterySnapshot>& snapshot,
                                     const core::ChargeSettings& settings);

// The charge limit to show: the stored limit kept inside the range the engine holds it to.
int shownLimit(const core::ChargeSettings& settings);

// Where charging resumes while Drift is on (the Drift floor on the charge bars): the level at
// which the engine ends a hold, whatever Drift level is stored; none with Drift off.
std::optional<int> rechargeFloor(const core::ChargeSettings& settings);

}  // namespace tw::present
