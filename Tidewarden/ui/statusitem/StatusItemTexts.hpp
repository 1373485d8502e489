#pragma once

// What the menu-bar item says besides its picture: the extra texts, the level it shows, whether
// it shows the low-power variant, and its tooltip. Pure functions of the model's values, so the
// controller only gathers the values and hands them on.

#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/history/Recommendations.hpp"
#include "core/power/PowerModeSettings.hpp"

namespace tw::statusitem {

// One text per extra, in the stored order (duplicates included); none without a snapshot.
std::vector<std::string> menuBarExtrasTexts(const std::optional<core::BatterySnapshot>& snapshot,
                                            const std::vector<model::MenuBarExtra>& extras,
                                            model::HealthSource healthSource);

// The level shown: 0 without a snapshot, else the level the engine decides with under `settings`.
int displayedPercent(const std::optional<core::BatterySnapshot>& snapshot,
                     const core::ChargeSettings& settings);

// The energy mode that applies now is Low Power: the charger's mode when plugged in, else the
// battery's. False before the modes are known.
bool lowPowerTinted(const std::optional<core::PowerModeSettings>& modes,
                    const std::optional<core::BatterySnapshot>& snapshot);

// "Tidewarden" without a status, else the status's title, " — " and the level; a suggestion adds
// a second line.
std::string statusTooltip(const std::optional<core::ChargeStatus>& status, int percent,
                          const std::optional<core::Recommendation>& recommendation);

}  // namespace tw::statusitem
