#pragma once

// The battery's health as the user chose to see it, the same text in the popover and the overview.

#include <string>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/battery/BatterySnapshot.hpp"

namespace tw::present {

// macOS's own figure when `source` asks for it and the reading has one; else the full-charge
// capacity against the design capacity, to one decimal (0.0 % when the design capacity is unknown).
std::string healthText(const core::BatterySnapshot& snapshot, model::HealthSource source);

}  // namespace tw::present
