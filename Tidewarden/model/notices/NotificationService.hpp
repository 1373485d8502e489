#pragma once

// Telling the user about charge events and advice with the desktop's notifications: the
// permission answers, failed deliveries, what a click does, and the wording of each event.

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "Tidewarden/model/host/AppUpdater.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/history/Recommendations.hpp"
#include "platform/async/Executor.hpp"
#include "platform/desktop/UserNotifications.hpp"
#include "platform/log/Log.hpp"

namespace tw::model {

// Published by the model while the user has turned notifications off.
enum class NotificationProblem { blocked };

// The title and body of a notification; event notices never carry advice.
struct Notice {
    std::string title;
    std::string body;
    std::optional<core::Recommendation> recommendation;

    bool operator==(const Notice&) const = default;
};

// User-info keys read on a click.
inline constexpr const char* kRecommendationKey = "recommendation";
inline constexpr const char* kUpdateKey = "update";

// What the model asks permission for: alerts and sound.
inline constexpr std::uint32_t kNotificationAuthorizationOptions =
    platform::desktop::authorizationAlert | platform::desktop::authorizationSound;

const platform::log::Logger& notificationLogger();

// The request the model posts for a notice: a new random identifier, the notice's texts, the
// advice's raw value under "recommendation" when it carries one, no sound, delivered at once.
platform::desktop::NotificationRequest notificationRequest(const Notice& notice);

// What the general settings page's test button posts, whatever `notificationsEnabled` says.
Notice testNotice();

// Where a click leads; all of it lives on the main actor.
struct NotificationRoutes {
    platform::async::Executor& mainActor;
    NavigationState& navigation;
    WindowRouter& router;
    AppUpdater& updater;
};

// Completion of the permission request: logs the answer, then tells `result` on the main actor.
void handleAuthorizationResult(platform::async::Executor& mainActor, bool granted,
                               const platform::desktop::NotificationError& error,
                               std::function<void(bool)> result);

// Completion of the settings query made when the application becomes active: allowed when
// authorized or provisional; logs, then tells `result` on the main actor.
void checkNotificationSettings(platform::async::Executor& mainActor,
                               const platform::desktop::NotificationSettings& settings,
                               std::function<void(bool)> result);

// Completion of adding a notification: logs a failure, nothing otherwise.
void logNotificationFailure(const platform::desktop::NotificationError& error);

// The completions of one model's notifications, as the log tells them: a failure once, and again
// only when it changes. A desktop without a notification server fails every notification with the
// same sentence, which says nothing new after the first time; once one gets through, that is said
// too, so a failure after it is news again. Completions may arrive on any thread.
class DeliveryLog {
  public:
    void record(const platform::desktop::NotificationError& error);

  private:
    std::mutex mutex_;
    platform::desktop::NotificationError lastFailure_;
};

// A click: queues the routing on the main actor and calls `completion` at once. Advice opens
// its setting; otherwise an "update" entry starts the user's update check; otherwise nothing.
void routeNotificationResponse(const NotificationRoutes& routes,
                               const platform::desktop::NotificationResponse& response,
                               std::function<void()> completion);

// Shows the setting behind a piece of advice: the charging page with that setting focused.
void openRecommendation(core::Recommendation recommendation, NavigationState& navigation,
                        WindowRouter& router);

// The notice for an engine event, or none (Heat Guard ending is not announced). `limit` is the
// effective charge limit, shown clamped to 20…100; the snapshot gives the heat notice its
// temperature.
std::optional<Notice> eventNotificationText(const core::ChargeEvent& event,
                                            const std::optional<core::BatterySnapshot>& latest,
                                            int limit);

// The delegate of the notification centre: banners also while the application is frontmost,
// clicks routed as above.
class BannerDelegate final : public platform::desktop::NotificationCenterDelegate {
  public:
    explicit BannerDelegate(NotificationRoutes routes) : routes_(routes) {}

    std::uint32_t willPresent(const platform::desktop::NotificationRequest&) override {
        return platform::desktop::presentationSound | platform::desktop::presentationList |
               platform::desktop::presentationBanner;
    }
    void didReceive(const platform::desktop::NotificationResponse& response,
                    std::function<void()> completion) override {
        routeNotificationResponse(routes_, response, std::move(completion));
    }

  private:
    NotificationRoutes routes_;
};

}  // namespace tw::model
