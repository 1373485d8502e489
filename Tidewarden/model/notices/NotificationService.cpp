/*
 * Turns charge events and advice into notification requests, and brings the system's answers and
 * clicks back to the model. Going out, an event or a piece of advice becomes a Notice, the Notice
 * becomes a request, and the outcome of its delivery is logged. Coming back, the permission
 * answers and the click handler copy what they need and post it to the main actor, where the
 * model's callbacks and navigation run. Advice crosses this round trip only as its raw value in
 * the user info, so the code that writes the entry and the code that reads it must agree on key
 * and format.
 */
#include "Tidewarden/model/notices/NotificationService.hpp"

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/util/Uuid.hpp"
#include "platform/util/Overloaded.hpp"

namespace tw::model {

namespace desktop = platform::desktop;

// The function-local static is built on first use, and C++ makes that initialization thread-safe,
// so completions on any thread can log.
const platform::log::Logger& notificationLogger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "notifications");
    return logger;
}

desktop::NotificationRequest notificationRequest(const Notice& notice) {
    desktop::NotificationRequest request;
    // A fresh identifier keeps two notices with the same words as separate requests.
    request.identifier = core::Uuid::random().string();
    request.content.title = notice.title;
    request.content.body = notice.body;
    // Without advice the key stays absent, which the click handler reads as nothing to open.
    if (notice.recommendation) {
        request.content.userInfo[kRecommendationKey] =
            std::string(core::rawValue(*notice.recommendation));
    }
    request.content.sound = false;
    return request;
}

// Carries no advice, so its request gets neither user-info key and a click on it leads nowhere.
Notice testNotice() {
    return {"Notifications are working",
            "Tidewarden will tell you here when the limit is reached, the battery is warm or an "
            "app drains it.",
            std::nullopt};
}

void handleAuthorizationResult(platform::async::Executor& mainActor, bool granted,
                               const desktop::NotificationError& error,
                               std::function<void(bool)> result) {
    // An error changes only what is logged: `result` still receives `granted` as it came, and
    // never sees the error text.
    if (error) {
        notificationLogger().error("notifications not allowed: " + *error);
    } else {
        notificationLogger().notice(std::string("notifications ") +
                                    (granted ? "allowed" : "turned off in System Settings"));
    }
    // The callback is moved into the task because this call returns before the main actor runs it.
    mainActor.post([result = std::move(result), granted] { result(granted); });
}

void checkNotificationSettings(platform::async::Executor& mainActor,
                               const desktop::NotificationSettings& settings,
                               std::function<void(bool)> result) {
    bool allowed = settings.authorizationStatus == desktop::AuthorizationStatus::authorized ||
                   settings.authorizationStatus == desktop::AuthorizationStatus::provisional;
    notificationLogger().notice(std::string("notification permission: ") +
                                (allowed ? "allowed" : "not allowed"));
    mainActor.post([result = std::move(result), allowed] { result(allowed); });
}

void logNotificationFailure(const desktop::NotificationError& error) {
    if (error) notificationLogger().error("notification not shown: " + *error);
}

void DeliveryLog::record(const desktop::NotificationError& error) {
    // Held over comparison, logging and storing, so two threads reporting the same failure at once
    // log it once.
    std::lock_guard lock(mutex_);
    // Starting with no error: success is silent, failure A is logged, A again is silent, B is
    // logged, success is logged, and A after that is logged again.
    if (error == lastFailure_) return;
    if (error) {
        logNotificationFailure(error);
    } else {
        notificationLogger().notice("notifications are shown again");
    }
    lastFailure_ = error;
}

void routeNotificationResponse(const NotificationRoutes& routes,
                               const desktop::NotificationResponse& response,
                               std::function<void()> completion) {
    // Everything needed is copied out of the response here, because the posted task may run after
    // the response is gone.
    const auto& info = response.request.content.userInfo;
    std::optional<std::string> recommendation;
    bool update = false;
    if (info.is_object()) {
        auto it = info.find(kRecommendationKey);
        if (it != info.end() && it->is_string()) recommendation = it->get<std::string>();
        // Only the presence of the key counts; its value isn't read.
        update = info.contains(kUpdateKey);
    }
    // Copying `routes` copies references, so the navigation state, router and updater must outlive
    // the queued task.
    routes.mainActor.post([routes, recommendation = std::move(recommendation), update] {
        if (recommendation) {
            // A raw value that names no known advice falls through to the update check; a known
            // one returns first and so wins over it.
            if (auto advice = core::kRecommendationNames.parse(*recommendation)) {
                openRecommendation(*advice, routes.navigation, routes.router);
                return;
            }
        }
        if (update) routes.updater.checkForUpdatesByUser();
    });
    completion();
}

void openRecommendation(core::Recommendation recommendation, NavigationState& navigation,
                        WindowRouter& router) {
    navigation.dashboardSection.set(DashboardSection::charging);
    router.presentDashboard(DashboardSection::charging);
    // Focus changes last, so whatever reacts to it finds the charging section already selected.
    navigation.focus.set(anchor(recommendation));
}

std::optional<Notice> eventNotificationText(const core::ChargeEvent& event,
                                            const std::optional<core::BatterySnapshot>& latest,
                                            int limit) {
    using E = core::ChargeEvent;
    const int shown = core::ChargeSettings::clampedLimit(limit);
    // Each event type has its own handler, and one without a handler doesn't compile. The return
    // types are spelled out because std::visit needs them identical, and a bare nullopt would
    // differ from a Notice.
    return std::visit(
        Overloaded{
            [](const E::CalibrationPhaseChanged& c) -> std::optional<Notice> {
                // The total is fixed text and must be changed by hand if the number of steps
                // changes.
                return Notice{"Calibration · step " + std::to_string(c.phase.step()) + " of 5",
                              stepTitle(c.phase), std::nullopt};
            },
            [&](const E::LimitReached&) -> std::optional<Notice> {
                return Notice{"Charge limit reached",
                              "Anchored at " + std::to_string(shown) +
                                  "%. Your Mac now runs straight from the adapter.",
                              std::nullopt};
            },
            [](const E::DischargeFinished&) -> std::optional<Notice> {
                return Notice{
                    "Discharge complete",
                    "The battery reached its target. The adapter is powering your Mac again.",
                    std::nullopt};
            },
            [](const E::TopUpEnded&) -> std::optional<Notice> {
                return Notice{"Full Sail ended",
                              "You unplugged the adapter, so the charge limit is back in charge.",
                              std::nullopt};
            },
            [](const E::CalibrationCompleted&) -> std::optional<Notice> {
                return Notice{"Calibration complete",
                              "Your battery readings are freshly calibrated.", std::nullopt};
            },
            [&](const E::HeatProtectionStarted&) -> std::optional<Notice> {
                // With a snapshot the text reads like "Battery temperature is 36.5 °C."; without
                // one it reads "Battery temperature is high."
                std::string temperature =
                    latest ? formatOneDecimal(latest->temperatureC) + " °C" : "high";
                return Notice{
                    "Charging paused, battery is warm",
                    "Battery temperature is " + temperature + ". Charging resumes once it cools.",
                    std::nullopt};
            },
            [](const E::HeatProtectionEnded&) -> std::optional<Notice> { return std::nullopt; },
            [](const E::ChargingStalled&) -> std::optional<Notice> {
                return Notice{
                    "Charging isn't happening",
                    "macOS didn't charge the battery for 20 minutes, so Tidewarden stopped "
                    "waiting and let your Mac sleep. Check that Optimized Battery Charging and "
                    "the macOS charge limit are off.",
                    std::nullopt};
            },
        },
        event.value);
}

}  // namespace tw::model
