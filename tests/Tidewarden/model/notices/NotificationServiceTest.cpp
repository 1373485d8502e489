/*
 * Follows a notification from its wording to the click on it. eventNotificationText turns a charge
 * event into a notice or nothing, notificationRequest packs a notice into a request with any
 * advice in its userInfo, and BannerDelegate reads that userInfo back on a click to open a setting
 * or check for updates. Clicks and permission answers are handed to a ManualExecutor, which runs
 * them only on runReady, so the tests can look at the state before and after that step. The fakes
 * for the notification center, the router and the updater record what reached them.
 */
#include <gtest/gtest.h>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/model/notices/NotificationService.hpp"
#include "core/util/Uuid.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "support/FakeNotificationCenter.hpp"
#include "support/model/FakeWindowRouter.hpp"

namespace tw::model {
namespace {

using core::ChargeEvent;
using core::Recommendation;
using platform::async::ManualExecutor;
using platform::desktop::AuthorizationStatus;

TEST(EventNotificationTextTest, Table) {
    core::BatterySnapshot warm;
    // Shown as "37.0 °C" below: the text rounds to one decimal and keeps the zero, where cutting
    // off would give 36.9.
    warm.temperatureC = 36.96;
    const std::optional<core::BatterySnapshot> none;
    const auto stall =
        "macOS didn't charge the battery for 20 minutes, so Tidewarden stopped waiting and let "
        "your Mac sleep. Check that Optimized Battery Charging and the macOS charge limit are off.";
    // An empty expected value means that the event must not produce a notice at all.
    struct Case {
        ChargeEvent event;
        std::optional<core::BatterySnapshot> snapshot;
        int limit;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    // A limit of 12 is worded as 20%, so the text raises a limit that is too low instead of
    // repeating it. Heat protection without a snapshot says the temperature is "high" in place of
    // a number. Its end gives no notice even with a snapshot at hand.
    const Case cases[] = {
        {ChargeEvent::limitReached(),
         none,
         80,
         {{"Charge limit reached",
           "Anchored at 80%. Your Mac now runs straight from the adapter."}}},
        {ChargeEvent::limitReached(),
         none,
         12,
         {{"Charge limit reached",
           "Anchored at 20%. Your Mac now runs straight from the adapter."}}},
        {ChargeEvent::dischargeFinished(),
         none,
         80,
         {{"Discharge complete",
           "The battery reached its target. The adapter is powering your Mac again."}}},
        {ChargeEvent::topUpEnded(),
         none,
         80,
         {{"Full Sail ended",
           "You unplugged the adapter, so the charge limit is back in charge."}}},
        {ChargeEvent::calibrationCompleted(),
         none,
         80,
         {{"Calibration complete", "Your battery readings are freshly calibrated."}}},
        {ChargeEvent::heatProtectionStarted(),
         warm,
         80,
         {{"Charging paused, battery is warm",
           "Battery temperature is 37.0 °C. Charging resumes once it cools."}}},
        {ChargeEvent::heatProtectionStarted(),
         none,
         80,
         {{"Charging paused, battery is warm",
           "Battery temperature is high. Charging resumes once it cools."}}},
        {ChargeEvent::heatProtectionEnded(), warm, 80, std::nullopt},
        {ChargeEvent::chargingStalled(), none, 80, {{"Charging isn't happening", stall}}},
    };
    for (const auto& c : cases) {
        // The limit is part of the trace because the two limitReached cases differ in nothing
        // else.
        SCOPED_TRACE(std::string(c.event.caseName()) + " " + std::to_string(c.limit));
        auto notice = eventNotificationText(c.event, c.snapshot, c.limit);
        // Presence is compared first, and the ASSERT ends the test on a mismatch. Past the next
        // line both values are therefore set, and c.expected can be dereferenced.
        ASSERT_EQ(notice.has_value(), c.expected.has_value());
        if (!notice) continue;
        EXPECT_EQ(notice->title, c.expected->first);
        EXPECT_EQ(notice->body, c.expected->second);
        // Only advice fills this field; a charge event must leave it empty, or a click on its
        // notice would open a setting.
        EXPECT_EQ(notice->recommendation, std::nullopt);
    }
}

TEST(EventNotificationTextTest, EachCalibrationStepIsNumbered) {
    using P = core::CalibrationPhase;
    // The phases in the order a calibration goes through them. holdFull needs a date, but the step
    // number does not depend on it, so the Unix epoch will do.
    const std::pair<P, const char*> steps[] = {
        {P::chargeToFull(), "Calibration · step 1 of 5"},
        {P::holdFull(dateFromUnixSeconds(0)), "Calibration · step 2 of 5"},
        {P::dischargeToLow(), "Calibration · step 3 of 5"},
        {P::rechargeToFull(), "Calibration · step 4 of 5"},
        {P::returnToLimit(), "Calibration · step 5 of 5"},
    };
    for (const auto& [phase, title] : steps) {
        auto notice = eventNotificationText(ChargeEvent::calibrationPhaseChanged(phase), {}, 80);
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->title, title);
        // Compared with stepTitle and not with fixed text: the notice has to use the same wording
        // as the status texts, whatever that wording is.
        EXPECT_EQ(notice->body, stepTitle(phase));
    }
}

TEST(NotificationRequestTest, CarriesAdviceOnlyAndNoSound) {
    auto plain = notificationRequest(testNotice());
    EXPECT_EQ(plain.content.title, "Notifications are working");
    EXPECT_EQ(plain.content.body,
              "Tidewarden will tell you here when the limit is reached, the "
              "battery is warm or an app drains it.");
    // An empty object, not null, when there is no advice to carry.
    EXPECT_EQ(plain.content.userInfo, nlohmann::json::object());
    EXPECT_FALSE(plain.content.sound);
    // Each request gets a fresh UUID; the last check of this test compares two of them. On macOS a
    // notification posted under an identifier already in use replaces the earlier one.
    EXPECT_TRUE(core::Uuid::parse(plain.identifier));

    auto advice = notificationRequest({"t", "b", Recommendation::automaticDischarge});
    // The raw name written here is the one the click handler parses, so the two ends have to keep
    // the same key and spelling.
    EXPECT_EQ(advice.content.userInfo, nlohmann::json({{"recommendation", "automaticDischarge"}}));
    EXPECT_NE(advice.identifier, plain.identifier);
}

// Members are constructed in the order of declaration, and the router and the delegate are built
// from the ones above them, so the order has to stay. The updater starts out as started; the test
// for a missing controller turns that off again.
struct ClickTest : ::testing::Test {
    ManualExecutor mainActor;
    NavigationState navigation;
    testing::FakeWindowRouter router{navigation};
    testing::FakeAppUpdater updater;
    testing::FakeNotificationCenter center;
    BannerDelegate delegate{{mainActor, navigation, router, updater}};

    void SetUp() override {
        updater.started = true;
        center.setDelegate(&delegate);
    }

    // Clicks a notification with `userInfo`; the completion must come before the routing.
    void click(nlohmann::json userInfo) {
        // Callers must hand over an empty router.presented, since it is checked before the queued
        // work runs. A true result from center.click followed by unchanged records shows that the
        // completion did not wait for the routing, which happens only in runReady. A failing
        // ASSERT leaves this helper only, not the test that called it.
        platform::desktop::NotificationRequest request;
        request.identifier = "A";
        request.content.userInfo = std::move(userInfo);
        int checks = updater.checks();
        ASSERT_TRUE(center.click(request));
        EXPECT_TRUE(router.presented.empty());
        EXPECT_EQ(updater.checks(), checks);
        mainActor.runReady();
    }
};

TEST_F(ClickTest, AdviceOpensTheChargingPageAtItsSetting) {
    const std::pair<const char*, SettingAnchor> table[] = {
        {"heatProtection", SettingAnchor::heatProtection},
        {"chargeLimit", SettingAnchor::chargeLimit},
        {"automaticDischarge", SettingAnchor::discharge},
        {"sailing", SettingAnchor::sailing},
        {"calibration", SettingAnchor::calibration},
    };
    for (const auto& [raw, expected] : table) {
        SCOPED_TRACE(raw);
        // Section and focus are put back before each row, so a click that does nothing cannot pass
        // on what the row before it left behind.
        navigation.dashboardSection.set(DashboardSection::overview);
        navigation.focus.set(std::nullopt);
        click({{"recommendation", raw}, {"update", true}});  // advice wins over "update"
        EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::charging);
        EXPECT_EQ(navigation.focus.get(), expected);
        EXPECT_TRUE(navigation.dashboardOnScreen.get());
        EXPECT_EQ(router.presented.back(), DashboardSection::charging);
        // click() expects an empty list when it is called, so the entry just checked has to go
        // before the next row.
        router.presented.clear();
    }
    EXPECT_EQ(updater.checks(), 0);
}

TEST_F(ClickTest, WithoutAdviceOnlyUpdateCounts) {
    struct Case {
        const char* name;
        nlohmann::json userInfo;
        int checks;
    };
    // The key "update" counts by being there, whatever its value: 1, null and "2.0" each start one
    // check. A recommendation that is unknown or not a string is passed over, and the update key
    // then decides. nlohmann::json reads a list of pairs that each begin with a string as an
    // object.
    const Case cases[] = {
        {"event notice, no user info", nlohmann::json::object(), 0},
        {"unknown advice with update", {{"recommendation", "sleepMore"}, {"update", 1}}, 1},
        {"advice of another type with update", {{"recommendation", 3}, {"update", nullptr}}, 1},
        {"unknown advice alone", {{"recommendation", "sleepMore"}}, 0},
        {"update alone", {{"update", "2.0"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int before = updater.checks();
        click(c.userInfo);
        // The updater is shared by all cases, so the difference is compared and not the total.
        EXPECT_EQ(updater.checks() - before, c.checks);
        EXPECT_TRUE(router.presented.empty());
        EXPECT_EQ(navigation.focus.get(), std::nullopt);
    }
}

TEST_F(ClickTest, UpdateWithoutAControllerDoesNothing) {
    // The same click as "update alone" above, but with no started updater to receive it: the
    // request is dropped without a check.
    updater.started = false;
    click({{"update", true}});
    EXPECT_EQ(updater.checks(), 0);
}

TEST_F(ClickTest, BannersShowWhileFrontmost) {
    EXPECT_EQ(delegate.willPresent({}), 26u);
}

TEST(NotificationPermissionTest, AnswersAreLoggedAndReachTheModelOnTheMainActor) {
    ManualExecutor mainActor;
    platform::log::Capture log;
    std::optional<NotificationProblem> problem;
    // Stands in for the model: an allowed answer clears the problem, a refused one sets it to
    // blocked.
    auto apply = [&](bool allowed) {
        problem = allowed ? std::nullopt : std::optional(NotificationProblem::blocked);
    };
    testing::FakeNotificationCenter center;

    center.grant = false;
    center.requestAuthorization(kNotificationAuthorizationOptions, [&](bool granted, auto error) {
        handleAuthorizationResult(mainActor, granted, error, apply);
    });
    EXPECT_EQ(center.requestedOptions, 6u);
    EXPECT_EQ(problem, std::nullopt);  // not before the main actor runs
    mainActor.runReady();
    EXPECT_EQ(problem, NotificationProblem::blocked);

    // The status is read anew by getNotificationSettings, so it can overturn the earlier refusal.
    // Provisional counts as allowed, denied as blocked.
    center.settings.authorizationStatus = AuthorizationStatus::provisional;
    center.getNotificationSettings(
        [&](auto settings) { checkNotificationSettings(mainActor, settings, apply); });
    mainActor.runReady();
    EXPECT_EQ(problem, std::nullopt);

    center.settings.authorizationStatus = AuthorizationStatus::denied;
    center.getNotificationSettings(
        [&](auto settings) { checkNotificationSettings(mainActor, settings, apply); });
    mainActor.runReady();
    EXPECT_EQ(problem, NotificationProblem::blocked);

    // Both answers are queued before the executor runs once. The result is the second one,
    // allowed, so they are applied in the order they were given.
    handleAuthorizationResult(mainActor, false, std::string("No server."), apply);
    handleAuthorizationResult(mainActor, true, std::nullopt, apply);
    mainActor.runReady();
    EXPECT_EQ(problem, std::nullopt);

    // A delivery without an error writes nothing. That is why the seven calls of this test leave
    // only six lines below.
    logNotificationFailure(std::nullopt);
    logNotificationFailure(std::string("Too many notifications."));
    EXPECT_EQ(log.messages("notifications"),
              (std::vector<std::string>{
                  "notifications turned off in System Settings", "notification permission: allowed",
                  "notification permission: not allowed", "notifications not allowed: No server.",
                  "notifications allowed", "notification not shown: Too many notifications."}));
    auto records = log.records();
    // The last record is the failed delivery, which has to be logged as an error.
    EXPECT_EQ(records.back().level, platform::log::Level::error);
    EXPECT_EQ(records.back().subsystem, "app.tidewarden.macos");
}

}  // namespace
}  // namespace tw::model
