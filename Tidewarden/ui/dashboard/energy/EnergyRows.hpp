#pragma once

// The rows of the "Apps using energy" card, worked out from the monitor's visible list: at most
// twenty, each with its bar's fraction of the largest row, its colour and its texts.

#include <QString>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tidewarden/ui/design/Color.hpp"
#include "core/energy/AppEnergyUsage.hpp"
#include "platform/apps/RunningApplications.hpp"

namespace tw::dashboard {

struct EnergyRow {
    core::AppEnergyUsage usage;
    double fraction = 0;                 // the row's amount over the largest row's
    std::optional<design::Color> color;  // none: the faint bar

    bool operator==(const EnergyRow&) const = default;
};

inline constexpr std::size_t kMaxEnergyRows = 20;

// What a row is measured by: its watts when known, else its processor share.
double energyAmount(const core::AppEnergyUsage& usage);

// The rows of `visible`, coloured by `colors` (by row id; none: the colours of rows seen for the
// first time, appColorMap of the rows).
std::vector<EnergyRow> energyRows(
    std::span<const core::AppEnergyUsage> visible,
    const std::optional<std::map<std::string, design::Color>>& colors = std::nullopt);

// The "Quit" button's hover help. `asksWindows`: the request reaches the application's windows
// first (AppTerminator::asksWindows), which lets it ask to save work; else it is SIGTERM, and the
// help does not promise what most applications do not do on it.
QString energyQuitHelp(const core::AppEnergyUsage& usage, bool asksWindows);

// Whether the row offers "Quit": an application with an identifier, which alone lets the request
// be checked against the process behind the pid (mayQuit).
bool offersQuit(const core::AppEnergyUsage& row);

// Whether "Quit" may reach `application`, the process now behind the row's pid: only a regular
// application with the row's own bundle identifier. The list is up to a second old, so the pid
// may by now name another process.
bool mayQuit(const core::AppEnergyUsage& row,
             const platform::apps::RunningApplication& application);

// Width of a row's filled bar in a column `width` points wide: never narrower than 4 points,
// never wider than the column.
double energyBarWidth(double fraction, double width);

}  // namespace tw::dashboard
