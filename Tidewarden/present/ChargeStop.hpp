#pragma once

// How long the battery still charges, the same wherever a view shows it: the popover's time line,
// the overview's time tile and the menu-bar item's time. While the engine charges towards a level
// below full, charging stops there and not at 100 %: the time is the one to that level, the very
// estimate the charge card's next-step line gives ("Reaches 70% in about 4m"), not the battery's
// own estimate to full beside it.

#include <optional>

#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"

namespace tw::present {

struct ChargeStop {
    // The level where the engine will stop charging, when it is below full; none: full.
    std::optional<int> target;
    // About how many minutes away that is; none without an estimate.
    std::optional<int> minutes;

    bool operator==(const ChargeStop&) const = default;
};

// `status` is the engine's latest decision's, `settings` those it decides with. Charging towards
// a level below 100: that level and the estimate from the battery's current; otherwise the
// battery's estimate to full.
ChargeStop chargeStop(const core::BatterySnapshot& snapshot,
                      const std::optional<core::ChargeStatus>& status,
                      const core::ChargeSettings& settings);

}  // namespace tw::present
