#pragma once

// The one piece of advice the views show (the recommendation bar, the menu-bar badge): picked
// from the engine's reading and settings and a week of usage, leaving out what the user dismissed
// and what this Mac cannot follow; a notice about it at most once a week.

#include <functional>
#include <memory>
#include <optional>

#include "Tidewarden/model/notices/NotificationService.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "core/history/Recommendations.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

namespace tw::model {

class Advice {
  public:
    // Every reference must outlive this.
    struct Dependencies {
        // The engine's latest reading and settings.
        const std::shared_ptr<core::ChargeEngine>& engine;
        // Dismissals, notices already posted and whether notices are wanted.
        const platform::observe::Published<AppPreferences>& preferences;
        // Whether the Mac can switch its charger off.
        const platform::observe::Published<bool>& canDischargePluggedIn;
        platform::observe::Signal<>& objectWillChange;
        std::function<Date()> now;
        // The usage of the last week.
        std::function<const core::UsageStats&()> usageStats;
        // Saves changed preferences (a notice posted, a dismissal).
        std::function<void(AppPreferences)> setPreferences;
        std::function<void(const Notice&)> postNotification;
    };

    static constexpr double recommendationNoticeInterval = 604'800;  // 7 days

    explicit Advice(Dependencies dependencies);

    // The advice shown now, if any.
    platform::observe::Published<std::optional<core::Recommendation>> recommendation;

    // Picks the advice again; a new pick is noticed (see noticeRecommendation).
    void updateRecommendation();
    // Hides this advice for 30 days; the next one shows at once.
    void dismissRecommendation(core::Recommendation recommendation);

  private:
    // Posts a notice of newly picked advice when notices are wanted and none about it was posted
    // in the last seven days.
    void noticeRecommendation(core::Recommendation recommendation, Date now);

    Dependencies deps_;
};

}  // namespace tw::model
