/*
 * Turns the monitor's list of energy users into card rows and decides which of them may be asked
 * to quit. Row building trusts the order of the input: its first entry sets the scale for the
 * others. The quit check runs in two stages, first on the row alone, then against the process
 * found behind its pid.
 */
#include "Tidewarden/ui/dashboard/energy/EnergyRows.hpp"

#include <algorithm>

#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"

namespace tw::dashboard {

double energyAmount(const core::AppEnergyUsage& usage) {
    return usage.watts ? *usage.watts : usage.cpuPercent;
}

std::vector<EnergyRow> energyRows(
    std::span<const core::AppEnergyUsage> visible,
    const std::optional<std::map<std::string, design::Color>>& given) {
    const auto shown = visible.first(std::min(visible.size(), kMaxEnergyRows));
    const auto colors = given ? *given : appColorMap(shown);
    std::vector<EnergyRow> rows;
    if (shown.empty()) return rows;
    // The floor keeps the division below defined when the first row draws nothing; amounts of 6
    // and 3 give fractions 1 and 0.5.
    const double largest = std::max(energyAmount(shown.front()), 0.0001);
    rows.reserve(shown.size());
    for (const auto& usage : shown) {
        EnergyRow row{usage, energyAmount(usage) / largest, std::nullopt};
        if (auto color = colors.find(usage.id); color != colors.end()) row.color = color->second;
        rows.push_back(std::move(row));
    }
    return rows;
}

QString energyQuitHelp(const core::AppEnergyUsage& usage, bool asksWindows) {
    return QStringLiteral("Ask ") + QString::fromStdString(usage.name) +
           (asksWindows ? QStringLiteral(" to quit. It can still ask you to save your work.")
                        : QStringLiteral(" to quit. It may close at once, without asking you to "
                                         "save your work."));
}

bool offersQuit(const core::AppEnergyUsage& row) {
    return row.isApp && row.bundleID.has_value();
}

bool mayQuit(const core::AppEnergyUsage& row,
             const platform::apps::RunningApplication& application) {
    // Testing the row first means one without an identifier is refused before identifiers are
    // compared.
    return offersQuit(row) && application.bundleIdentifier == row.bundleID &&
           application.activationPolicy == platform::apps::ActivationPolicy::regular;
}

double energyBarWidth(double fraction, double width) {
    // The column's width is applied last, so it beats the 4 point minimum: 2% of 100 gives 4, but
    // a 3 point column gives 3.
    return std::min(std::max(4.0, width * std::min(fraction, 1.0)), width);
}

}  // namespace tw::dashboard
