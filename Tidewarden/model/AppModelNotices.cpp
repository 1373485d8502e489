// What the model does with the engine's reports: notifications for events and advice, history
// samples, the keep-awake battery rules and the lid lock (saving the settings and the state is
// ChargeActions').

#include <exception>
#include <map>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/notices/RecommendationTexts.hpp"
#include "core/history/BatterySample.hpp"

namespace tw::model {

namespace async = platform::async;

void AppModel::notifyEvents(const std::vector<core::ChargeEvent>& events) {
    if (!preferences.get().notificationsEnabled) return;
    const int limit = engine_->settings().get().effectiveLimit();
    for (const auto& event : events) {
        if (auto notice = eventNotificationText(event, engine_->snapshot().get(), limit)) {
            postNotification(*notice);
        }
    }
}

void AppModel::postNotification(const Notice& notice) {
    deps_.notifications.add(
        notificationRequest(notice),
        [](platform::desktop::NotificationError e) { logNotificationFailure(e); });
}

void AppModel::handleSnapshot(const core::BatterySnapshot& snapshot) {
    liveMonitor_->ingest(snapshot);
    updateRecommendation();

    if (history_ &&
        (!lastHistorySample_ ||
         secondsBetween(*lastHistorySample_, snapshot.timestamp) >= historySampleInterval)) {
        try {
            history_->insert(core::BatterySample::fromSnapshot(snapshot));
        } catch (const std::exception&) {
            // A lost sample; the next one comes in 30 s.
        }
        lastHistorySample_ = snapshot.timestamp;
    }

    sleepControl_.checkBatteryRules(snapshot, preferences.get());
    lidLock_.observe(snapshot.lidClosed, keepAwake_.sleepBeingPrevented(),
                     preferences.get().lockWhenLidClosedAndSleepDisabled);
}

void AppModel::updateRecommendation() {
    const Date at = now();
    std::map<core::Recommendation, Date> hidden;
    for (const auto& [raw, until] : preferences.get().dismissedRecommendations) {
        if (auto which = core::kRecommendationNames.parse(raw)) hidden[*which] = until;
    }
    const auto candidates = core::Recommendations::evaluate(
        engine_->snapshot().get(), engine_->settings().get(), usageStats_, hidden, at);

    std::optional<core::Recommendation> pick;
    for (auto candidate : candidates) {
        // Advice that needs the charger switched off is no use on a Mac that cannot do it.
        if (!canDischargePluggedIn.get() &&
            (candidate == core::Recommendation::automaticDischarge ||
             candidate == core::Recommendation::calibration)) {
            continue;
        }
        pick = candidate;
        break;
    }
    if (pick == recommendation.get()) return;
    recommendation.set(pick);
    if (pick) noticeRecommendation(*pick, at);
}

void AppModel::noticeRecommendation(core::Recommendation which, Date at) {
    if (!preferences.get().notificationsEnabled) return;
    const std::string raw(core::rawValue(which));
    const auto& notified = preferences.get().notifiedRecommendations;
    if (auto it = notified.find(raw);
        it != notified.end() && secondsBetween(it->second, at) < recommendationNoticeInterval) {
        return;
    }
    AppPreferences changed = preferences.get();
    changed.notifiedRecommendations[raw] = at;
    setPreferences(std::move(changed));
    const auto& text = recommendationText(which);
    postNotification({std::string(text.title), std::string(text.text), which});
}

void AppModel::dismissRecommendation(core::Recommendation which) {
    AppPreferences changed = preferences.get();
    changed.dismissedRecommendations[std::string(core::rawValue(which))] =
        addSeconds(now(), core::recommendationDismissInterval);
    setPreferences(std::move(changed));
}

}  // namespace tw::model
