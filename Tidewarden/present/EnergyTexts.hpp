#pragma once

// The texts of one row of the energy lists, as the popover's section and the dashboard's card
// both show them.

#include <string>

#include "core/energy/AppEnergyUsage.hpp"

namespace tw::present {

// "12.3 W", or "7%" of a processor without a watts reading.
std::string energyValueText(const core::AppEnergyUsage& usage);
// The row's name, with ", significant energy" when it uses significant energy.
std::string energyAccessibilityLabel(const core::AppEnergyUsage& usage);

}  // namespace tw::present
