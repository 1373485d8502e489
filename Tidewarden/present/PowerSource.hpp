#pragma once

// What powers the Mac as the views tell it: the popover's time line and the overview's time tile
// both say "to full" while the adapter runs the Mac and "left" while the battery does, so they
// take the answer from here.

#include <optional>

#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"

namespace tw::present {

// The adapter runs the Mac: the cable is in, the engine keeps the adapter on (or has not decided
// yet), and the reading does not show it switched off all the same (a helper that was reset,
// another program). Otherwise the battery powers the Mac.
bool adapterRunsMac(const core::BatterySnapshot& snapshot,
                    const std::optional<core::ChargeDecision>& decision);

}  // namespace tw::present
