// The user's actions left on the model: the test notification, resetting and quitting.
// A refused or failed action is told through `actionError` only.

#include <exception>

#include "Tidewarden/model/AppModel.hpp"

namespace tw::model {

namespace async = platform::async;

void AppModel::sendTestNotification() {
    postNotification(testNotice());
    Weak weak = self_;
    auto& executor = deps_.mainActor;
    deps_.notifications.getNotificationSettings(
        [weak, &executor](platform::desktop::NotificationSettings settings) {
            checkNotificationSettings(executor, settings, [weak](bool allowed) {
                auto self = weak.lock();
                if (!self) return;
                (*self)->notificationProblem.set(
                    allowed ? std::nullopt : std::optional(NotificationProblem::blocked));
            });
        });
}

async::Task<void> AppModel::prepareForTermination() {
    sleepControl_.deactivate();
    audioMuter_.unmute();
    engine_->stop();
    if (controlAvailable() && !engine_->settings().get().keepLimitWhenClosed) {
        try {
            co_await helper_->resetToSafeState();
        } catch (const std::exception&) {
            // The helper's watchdog restores a safe state by itself once we are gone.
        }
    }
}

void AppModel::resetPreferences() {
    launch([](AppModel& m) {
        return m.engine_->updateSettings(
            [](core::ChargeSettings& settings) { settings = core::ChargeSettings{}; });
    });
    AppPreferences defaults;
    // The first-run guide is not shown again.
    defaults.onboardingCompleted = true;
    setPreferences(std::move(defaults));
}

}  // namespace tw::model
