#pragma once

// What the popover's limit card says, as pure functions of the engine's values, so the view only
// places them: the level, the time line, the Drift floor on the bar, the limit label while the
// marker is dragged, and the three tiles.

#include <optional>
#include <string>

#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"

namespace tw::popover {

// The level where charging resumes with Drift on (the bar's Drift floor); none with Drift off.
std::optional<int> rechargeLevel(const core::ChargeSettings& settings);

// "On adapter", "Full in 1h 5m" or "1h 35m left"; one space without a reading, so the line
// keeps its height.
std::string timeText(const std::optional<core::BatterySnapshot>& snapshot,
                     const std::optional<core::ChargeDecision>& decision);

// The level the bar fills to, unrounded; 0 without a reading. `settings` are the engine's, and
// the level is the one it decides with.
double barPercent(const std::optional<core::BatterySnapshot>& snapshot,
                  const core::ChargeSettings& settings);
// The same level as text, a whole percentage as the menu-bar item shows it; "—" without a reading.
std::string levelText(const std::optional<core::BatterySnapshot>& snapshot,
                      const core::ChargeSettings& settings);

// "Limit 90%": the dragged value while there is one, else the limit kept inside the limit range.
std::string limitLabel(std::optional<int> draft, int chargeLimit);

struct Tiles {
    std::string temperature;  // "31.4°C"; "—" when the reader could not tell
    bool warm = false;
    std::string systemLoad;  // "11.5 W"
};
Tiles tiles(const core::BatterySnapshot& snapshot, const std::optional<core::ChargeStatus>& status,
            const core::ChargeSettings& settings);

}  // namespace tw::popover
