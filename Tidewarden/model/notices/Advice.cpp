/*
 * Picks at most one piece of advice from the engine's state and the usage statistics, publishes
 * it, and posts a notice when the pick changes. Dismissals and notice times live in the
 * preferences, keyed by the advice's raw name, so each pick reads them afresh. Both are changed on
 * a copy that is handed to `setPreferences`.
 */
#include "Tidewarden/model/notices/Advice.hpp"

#include <map>
#include <string>
#include <utility>

#include "Tidewarden/model/notices/RecommendationTexts.hpp"
#include "platform/time/Elapsed.hpp"

namespace tw::model {

Advice::Advice(Dependencies dependencies)
    : recommendation(std::nullopt, &dependencies.objectWillChange),
      deps_(std::move(dependencies)) {}

void Advice::updateRecommendation() {
    const Date at = deps_.now();
    std::map<core::Recommendation, Date> hidden;
    for (const auto& [raw, until] : deps_.preferences.get().dismissedRecommendations) {
        // A stored name that no longer parses is skipped and hides nothing.
        if (auto which = core::kRecommendationNames.parse(raw)) hidden[*which] = until;
    }
    const auto& engine = *deps_.engine;
    const auto candidates = core::Recommendations::evaluate(
        engine.snapshot().get(), engine.settings().get(), deps_.usageStats(), hidden, at);

    // The order of `candidates` decides: the first one this Mac can follow wins.
    std::optional<core::Recommendation> pick;
    for (auto candidate : candidates) {
        // Advice that needs the charger switched off is no use on a Mac that cannot do it.
        if (!deps_.canDischargePluggedIn.get() &&
            (candidate == core::Recommendation::automaticDischarge ||
             candidate == core::Recommendation::calibration)) {
            continue;
        }
        pick = candidate;
        break;
    }
    // An unchanged pick ends here, so repeated updates neither publish again nor reach the notice.
    if (pick == recommendation.get()) return;
    recommendation.set(pick);
    if (pick) noticeRecommendation(*pick, at);
}

void Advice::noticeRecommendation(core::Recommendation which, Date at) {
    const auto& preferences = deps_.preferences.get();
    if (!preferences.notificationsEnabled) return;
    const std::string raw(core::rawValue(which));
    const auto& notified = preferences.notifiedRecommendations;
    // A small step back of the clock does not post the same notice again; one further back than
    // the interval is not waited out.
    if (auto it = notified.find(raw);
        it != notified.end() &&
        !hasElapsedOrWentFarBack(it->second, at, recommendationNoticeInterval)) {
        return;
    }
    // The time is saved before posting, keeping the other advice's entries. A notice three days
    // later finds 259,200 s elapsed of 604,800 and is held back.
    AppPreferences changed = preferences;
    changed.notifiedRecommendations[raw] = at;
    deps_.setPreferences(std::move(changed));
    const auto& text = recommendationText(which);
    deps_.postNotification({std::string(text.title), std::string(text.text), which});
}

void Advice::dismissRecommendation(core::Recommendation which) {
    AppPreferences changed = deps_.preferences.get();
    // Stores the end of the hiding, not its start; `updateRecommendation` passes it on as
    // `hidden`.
    changed.dismissedRecommendations[std::string(core::rawValue(which))] =
        addSeconds(deps_.now(), core::recommendationDismissInterval);
    deps_.setPreferences(std::move(changed));
}

}  // namespace tw::model
