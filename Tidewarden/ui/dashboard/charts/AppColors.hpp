#pragma once

// One colour per application among the five largest, shared by the energy card's bars and the
// "Energy by app" chart's lines, so an application's bar and line match.

#include <array>
#include <map>
#include <span>
#include <string>

#include "Tidewarden/model/history/EnergyColorSlots.hpp"
#include "Tidewarden/ui/design/Color.hpp"
#include "core/energy/AppEnergyUsage.hpp"

namespace tw::dashboard {

// The colours in the order they are handed out: info, processing, success, danger and neutral.
const std::array<design::Color, 5>& appColorPalette();

// Colours by row id from the slots the live monitor keeps (model::EnergyColorSlots): slot i is
// the palette's colour i. A row keeps its colour while it stays among the five largest, whoever
// else comes and goes.
std::map<std::string, design::Color> appColorMap(const model::EnergyColorSlots::Slots& held);

// The colours of rows seen for the first time, with no earlier slots: the five largest rows with
// a watts reading (or, where no row has one, by processor share: core::measuresWatts) coloured in
// the order of their names (code points, not locale).
std::map<std::string, design::Color> appColorMap(std::span<const core::AppEnergyUsage> rows);

}  // namespace tw::dashboard
