#pragma once

// One colour per application among the five largest, shared by the energy card's bars and the
// "Energy by app" chart's lines, so an application's bar and line match.

#include <array>
#include <map>
#include <span>
#include <string>

#include "Tidewarden/ui/design/Color.hpp"
#include "core/energy/AppEnergyUsage.hpp"

namespace tw::dashboard {

// The colours in the order they are handed out: info, processing, success, danger and neutral.
const std::array<design::Color, 5>& appColorPalette();

// Colours by row id for `rows` in display order (largest first). The five largest rows with a
// watts reading (or, where no row has one, by processor share: core::measuresWatts) are coloured
// in the order of their names (code points, not locale), so a row keeps its colour while the
// same five stay on top, however they swap places.
std::map<std::string, design::Color> appColorMap(std::span<const core::AppEnergyUsage> rows);

}  // namespace tw::dashboard
