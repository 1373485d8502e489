// The user's actions: charge commands, the test notification, resetting and quitting.
// A refused or failed action is told through `actionError` only.

#include <exception>

#include "Tidewarden/model/AppModel.hpp"

namespace tw::model {

namespace async = platform::async;

async::Task<void> AppModel::updateSettings(core::ChargeSettings settings) {
    auto replace = [settings = std::move(settings)](core::ChargeSettings& current) {
        current = settings;
    };
    auto pending = engine_->updateSettings(std::move(replace));
    co_await pending;
}

async::Task<void> AppModel::applyChargeLimit(int limit) {
    co_await engine_->setChargeLimit(limit);
}

async::Task<void> AppModel::pauseCharging() {
    co_await engine_->pauseCharging();
}

async::Task<void> AppModel::startTopUp() {
    co_await engine_->startTopUp();
}

async::Task<void> AppModel::stopSpecialMode() {
    co_await engine_->stopSpecialMode();
}

void AppModel::startDischarge(std::optional<int> target) {
    if (!canDischargePluggedIn.get()) {
        actionError.set(std::string(cannotDischargeText));
        return;
    }
    const auto& snapshot = engine_->snapshot().get();
    if (!snapshot || !snapshot->isPluggedIn) {
        actionError.set(std::string(dischargeNeedsAdapterText));
        return;
    }
    launch([target](AppModel& m) {
        // Without a target, down to the limit as it is when the task runs.
        int to = target.value_or(m.engine_->settings().get().effectiveLimit());
        return m.engine_->startDischarge(to);
    });
}

void AppModel::startCalibration() {
    if (!canDischargePluggedIn.get()) {
        actionError.set(std::string(cannotDischargeText));
        return;
    }
    const auto& snapshot = engine_->snapshot().get();
    if (!snapshot || !snapshot->isPluggedIn) {
        actionError.set(std::string(calibrationNeedsAdapterText));
        return;
    }
    launch([](AppModel& m) { return m.engine_->startCalibration(); });
}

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
