/*
 * Writes one row's figure and its accessibility label, which leaves the figure out.
 */
#include "Tidewarden/present/EnergyTexts.hpp"

#include "Tidewarden/present/NumberFormat.hpp"
#include "core/energy/EnergyAverager.hpp"

namespace tw::present {

std::string energyValueText(const core::AppEnergyUsage& usage) {
    // The test is for the presence of a reading, not its size, so 0 watts gives "0.0 W" and not a
    // percentage.
    return usage.watts ? formatNumber("%.1f W", *usage.watts)
                       : formatNumber("%.0f%%", usage.cpuPercent);
}

std::string energyAccessibilityLabel(const core::AppEnergyUsage& usage) {
    std::string label = usage.name;
    if (core::SignificantEnergy::isSignificant(usage)) label += ", significant energy";
    return label;
}

}  // namespace tw::present
