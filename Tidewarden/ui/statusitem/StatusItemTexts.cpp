/*
 * Turns battery, settings and status values into the strings, the number and the flag that a
 * menu-bar item shows. The four functions keep no state and don't call each other, so they can run
 * in any order; a missing optional input falls back to an empty list, 0, false or the plain name.
 */
#include "Tidewarden/ui/statusitem/StatusItemTexts.hpp"

#include <cmath>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/model/notices/RecommendationTexts.hpp"
#include "Tidewarden/present/HealthText.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/ShownLevel.hpp"

namespace tw::statusitem {

using present::figureText;

std::vector<std::string> menuBarExtrasTexts(const std::optional<core::BatterySnapshot>& snapshot,
                                            const std::vector<model::MenuBarExtra>& extras,
                                            model::HealthSource healthSource) {
    std::vector<std::string> texts;
    if (!snapshot) return texts;
    // The switch has no default: an extra without a case here adds no text, and the result is then
    // shorter than `extras`.
    for (auto extra : extras) {
        switch (extra) {
            case model::MenuBarExtra::temperature:
                texts.push_back(figureText("%.0f°", snapshot->temperatureC));
                break;
            case model::MenuBarExtra::power:
                texts.push_back(figureText("%.0fW", core::PowerFlow(*snapshot).systemLoadW));
                break;
            case model::MenuBarExtra::timeRemaining:
                texts.push_back(model::formatMinutes(snapshot->isPluggedIn
                                                         ? snapshot->timeToFullMinutes
                                                         : snapshot->timeToEmptyMinutes));
                break;
            case model::MenuBarExtra::health:
                texts.push_back(
                    figureText("%.0f%%", present::healthPercent(*snapshot, healthSource)));
                break;
        }
    }
    return texts;
}

int displayedPercent(const std::optional<core::BatterySnapshot>& snapshot,
                     const core::ChargeSettings& settings) {
    const auto level = present::shownLevel(snapshot, settings);
    // A return of 0 means either no level to show or a level that really is 0; callers can't tell
    // the two apart.
    return level ? level->whole : 0;
}

bool lowPowerTinted(const std::optional<core::PowerModeSettings>& modes,
                    const std::optional<core::BatterySnapshot>& snapshot) {
    if (!modes) return false;
    // `&&` binds tighter than `?:`, so a missing snapshot counts as unplugged. With Low Power set
    // for the charger only, the answer is then false.
    const auto mode = snapshot && snapshot->isPluggedIn ? modes->charger : modes->battery;
    return mode == shared::PowerMode::low;
}

std::string statusTooltip(const std::optional<core::ChargeStatus>& status, int percent,
                          const std::optional<core::Recommendation>& recommendation) {
    std::string tip = status ? model::title(*status) + " — " + present::percentText(percent)
                             : std::string("Tidewarden");
    // The suggestion doesn't depend on the status: without one the tip reads "Tidewarden", then
    // the suggestion line.
    if (recommendation)
        tip += "\nSuggestion: " + std::string(model::recommendationText(*recommendation).title);
    return tip;
}

}  // namespace tw::statusitem
