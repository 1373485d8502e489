// Notifications through the model: events become notices unless turned off, the permission the
// views show while it is refused, and the test notification.

#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {
namespace {

using core::Recommendation;

// Charge events and advice are two separate sources of notices. This reading, at 38 °C, sets off
// the second one, through the heatProtection advice.
class NoticesTest : public AppModelTest {
  protected:
    static core::BatterySnapshot hotAndCharging(int percent = 60) {
        auto s = testing::ScriptedBatteryReader::pluggedIn(percent, true);
        s.temperatureC = 38;
        return s;
    }
};

TEST_F(NoticesTest, EventsBecomeNotificationsUnlessTurnedOff) {
    make();
    // Two events go in and one notice comes out: the end of heat protection has no text, so it is
    // dropped without holding back the event beside it.
    model->notices().notifyEvents(
        {core::ChargeEvent::limitReached(), core::ChargeEvent::heatProtectionEnded()});
    ASSERT_EQ(notifications.delivered.size(), 1u);
    EXPECT_EQ(notifications.delivered[0].content.title, "Charge limit reached");
    // An event notice carries no recommendation, so a click on it has no setting to open.
    EXPECT_TRUE(notifications.delivered[0].content.userInfo.empty());

    auto prefs = model->preferences.get();
    prefs.notificationsEnabled = false;
    model->setPreferences(prefs);
    model->notices().notifyEvents({core::ChargeEvent::limitReached()});
    // With notices off the advice is still picked and shown; only the posting stops. The count
    // stays at the one notice from before, for the event as well as for the advice.
    tickWith(hotAndCharging());
    EXPECT_EQ(model->advice().recommendation.get(), Recommendation::heatProtection);
    EXPECT_EQ(notifications.delivered.size(), 1u);
    // No date is recorded for a notice that was never posted, so the weekly limit does not begin
    // to run.
    EXPECT_TRUE(model->preferences.get().notifiedRecommendations.empty());
}

TEST_F(NoticesTest, RefusedNotificationsAreShownAndAskedAgainWhenTheAppBecomesActive) {
    // Set before the model starts, because starting it is what asks for permission.
    notifications.grant = false;
    makeAndStart();
    EXPECT_EQ(model->notices().notificationProblem.get(), NotificationProblem::blocked);

    // Only the status in the settings changes, and grant stays false. A provisional permission
    // counts as allowed, and the app becoming active is enough for the model to notice it.
    notifications.settings.authorizationStatus =
        platform::desktop::AuthorizationStatus::provisional;
    workspace.didBecomeActive.emit();
    pump();
    EXPECT_EQ(model->notices().notificationProblem.get(), std::nullopt);
}

TEST_F(NoticesTest, TheTestNotificationIsPostedEvenWithNotificationsOff) {
    make();
    auto prefs = model->preferences.get();
    prefs.notificationsEnabled = false;
    model->setPreferences(prefs);
    // The fake still delivers while denied, so one call shows both effects: the notification is
    // posted past the preference, and the refused permission is reported as a problem.
    notifications.settings.authorizationStatus = platform::desktop::AuthorizationStatus::denied;
    model->notices().sendTestNotification();
    pump();
    ASSERT_EQ(notifications.delivered.size(), 1u);
    EXPECT_EQ(notifications.delivered[0].content.title, "Notifications are working");
    EXPECT_EQ(model->notices().notificationProblem.get(), NotificationProblem::blocked);
}

TEST_F(NoticesTest, AFailingDeliveryIsLoggedOnceUntilItChanges) {
    platform::log::Capture log;
    make();
    auto& notices = model->notices();
    // A null error stands for a delivery that succeeds.
    const auto post = [&](const char* error) {
        notifications.deliveryError =
            error ? std::optional<std::string>(error) : std::optional<std::string>();
        notices.notifyEvents({core::ChargeEvent::limitReached()});
    };
    // Seven posts leave four lines. The repeats of the first error are silent, a different error
    // is logged, the first success after it is logged as a recovery and the second is not. After
    // that recovery the same "Too many notifications." counts as news again.
    post("No notification server is running on this desktop.");
    post("No notification server is running on this desktop.");
    post("No notification server is running on this desktop.");
    post("Too many notifications.");
    post(nullptr);
    post(nullptr);
    post("Too many notifications.");
    EXPECT_EQ(log.messages("notifications"),
              (std::vector<std::string>{
                  "notification not shown: No notification server is running on this desktop.",
                  "notification not shown: Too many notifications.",
                  "notifications are shown again",
                  "notification not shown: Too many notifications.",
              }));
}

}  // namespace
}  // namespace tw::model
