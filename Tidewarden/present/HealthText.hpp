#pragma once

// The battery's health as the user chose to see it: one figure and one text for the popover, the
// overview, the menu-bar item and the settings page.

#include <string>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/battery/BatterySnapshot.hpp"

namespace tw::present {

// Whether the figure is macOS's own: `source` asks for it and the reading has one.
bool usesMacOSHealth(const core::BatterySnapshot& snapshot, model::HealthSource source);

// macOS's figure when `usesMacOSHealth`, else the hardware's (core::capacityHealthPercent).
double healthPercent(const core::BatterySnapshot& snapshot, model::HealthSource source);

// macOS's figure as a whole percentage ("87%"), or the hardware's to one decimal ("90.0%").
std::string healthText(const core::BatterySnapshot& snapshot, model::HealthSource source);

}  // namespace tw::present
