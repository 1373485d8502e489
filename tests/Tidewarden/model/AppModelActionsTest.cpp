// The user's actions: what each refuses or reports in `actionError`, what it asks of the engine
// and the helper, installing and removing the helper with its one-at-a-time guard, uninstalling,
// quitting and resetting.

#include <functional>

#include "AppModelFixture.hpp"

namespace tw::model {
namespace {

using Calls = std::vector<std::string>;

class AppModelActionsTest : public AppModelTest {};

class AppModelActionErrorTest;

// One refused or failed action and the sentence it leaves.
struct ErrorCase {
    std::string name;
    std::function<void(AppModelActionErrorTest&)> arrange;
    std::function<void(AppModelActionErrorTest&)> act;
    std::optional<std::string> error;
    friend void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }
};

class AppModelActionErrorTest : public AppModelActionsTest,
                                public ::testing::WithParamInterface<ErrorCase> {
  public:
    // Open the test's protected members to the case table.
    using AppModelActionsTest::assertions;
    using AppModelActionsTest::helper;
    using AppModelActionsTest::host;
    using AppModelActionsTest::model;
    using AppModelActionsTest::reader;
    using AppModelActionsTest::run;
    using AppModelActionsTest::smcKeys;
    using AppModelActionsTest::tickWith;
    using AppModelActionsTest::trash;
};

TEST_P(AppModelActionErrorTest, LeavesItsSentence) {
    const auto& c = GetParam();
    if (c.arrange) c.arrange(*this);
    makeAndStart();
    c.act(*this);
    pump();
    EXPECT_EQ(model->actionError.get(), c.error);
}

const std::string kCannotSwitch =
    "This Mac can't switch off its charger, so it can't discharge or calibrate while plugged in. "
    "Unplug it to run on the battery.";

using T = AppModelActionErrorTest;

void cannotSwitch(T& t) {
    t.smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitchB)};
}
void onBattery(T& t) {
    t.tickWith(testing::ScriptedBatteryReader::onBattery(60));
}

INSTANTIATE_TEST_SUITE_P(
    Actions, AppModelActionErrorTest,
    ::testing::Values(ErrorCase{"DischargeWithoutAdapterSwitch", cannotSwitch,
                                [](T& t) {
                                    onBattery(t);
                                    t.model->startDischarge(std::nullopt);
                                },
                                kCannotSwitch},
                      ErrorCase{"CalibrationWithoutAdapterSwitch", cannotSwitch,
                                [](T& t) { t.model->startCalibration(); }, kCannotSwitch},
                      ErrorCase{"DischargeBeforeAReading",
                                [](T& t) { t.reader->failWith = "The battery cannot be read."; },
                                [](T& t) { t.model->startDischarge(50); },
                                "Discharge needs the power adapter connected."},
                      ErrorCase{"DischargeOnBattery", nullptr,
                                [](T& t) {
                                    onBattery(t);
                                    t.model->startDischarge(50);
                                },
                                "Discharge needs the power adapter connected."},
                      ErrorCase{"CalibrationOnBattery", nullptr,
                                [](T& t) {
                                    onBattery(t);
                                    t.model->startCalibration();
                                },
                                "Calibration needs the power adapter connected."}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppModelActionsTest, DischargeTargetsTheClampedLimitOrTheGivenTarget) {
    core::ChargeSettings settings;
    settings.chargeLimit = 10;  // stored below the range
    store(PreferenceKey::chargeSettings, settings);
    makeAndStart();
    struct Case {
        std::optional<int> target;
        int mode;
    };
    for (const auto& c : {Case{std::nullopt, 20}, Case{10, 20}, Case{55, 55}}) {
        run(model->stopSpecialMode());
        model->startDischarge(c.target);
        pump();
        EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::discharge(c.mode));
    }
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

TEST_F(AppModelActionsTest, QuittingResetsTheHelperOnlyWhenTheLimitIsNotKept) {
    struct Case {
        std::string name;
        bool control;
        bool keepLimit;
        bool reset;
    };
    const Case cases[] = {
        {"ControlLimitNotKept", true, false, true},
        {"ControlLimitKept", true, true, false},
        {"NoControl", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::ChargeSettings settings;
        settings.keepLimitWhenClosed = c.keepLimit;
        store(PreferenceKey::chargeSettings, settings);
        helper->status = c.control ? HelperStatus::running("1.0") : HelperStatus::notInstalled();
        makeAndStart();
        model->keepAwake().preventSleep(std::nullopt);
        helper->take();

        bool done = false;
        run([](AppModel& m, bool& done) -> platform::async::Task<void> {
            co_await m.prepareForTermination();
            done = true;
        }(*model, done));
        EXPECT_TRUE(done);
        EXPECT_EQ(helper->take(), c.reset ? Calls{"reset"} : Calls{});
        EXPECT_FALSE(model->engine().isStarted());
        EXPECT_FALSE(model->sleepControl().isActive.get());
        model.reset();
    }
}

TEST_F(AppModelActionsTest, ASilentHelperHoldsQuittingForItsSixSecondsOnly) {
    startWithControl();
    helper->silent = true;
    bool done = false;
    run([](AppModel& m, bool& done) -> platform::async::Task<void> {
        co_await m.prepareForTermination();
        done = true;
    }(*model, done));
    advance(5.9);
    EXPECT_FALSE(done);
    advance(0.1);
    EXPECT_TRUE(done);
}

TEST_F(AppModelActionsTest, ResetKeepsOnboardingDoneAndReturnsEverySettingToItsDefault) {
    core::ChargeSettings settings;
    settings.chargeLimit = 60;
    store(PreferenceKey::chargeSettings, settings);
    AppPreferences prefs;
    prefs.popoverWidgets = {PopoverWidget::stats};
    prefs.appearance = AppearanceMode::light;
    store(PreferenceKey::preferences, prefs);
    make();
    core::ScheduledTask task;
    task.id = core::Uuid::random();
    model->addTask(task);

    model->resetPreferences();
    AppPreferences expected;
    expected.onboardingCompleted = true;
    EXPECT_EQ(model->preferences.get(), expected);
    EXPECT_EQ(stored<AppPreferences>(PreferenceKey::preferences), expected);
    EXPECT_EQ(host.appearances.back(), AppearanceMode::system);
    pump();
    EXPECT_EQ(model->engine().settings().get(), core::ChargeSettings{});
    EXPECT_EQ(stored<core::ChargeSettings>(PreferenceKey::chargeSettings), core::ChargeSettings{});
    EXPECT_EQ(model->tasks.get().size(), 1u);  // tasks and history are not touched
}

TEST_F(AppModelActionsTest, TheTestNotificationIsPostedEvenWithNotificationsOff) {
    make();
    auto prefs = model->preferences.get();
    prefs.notificationsEnabled = false;
    model->setPreferences(prefs);
    notifications.settings.authorizationStatus = platform::desktop::AuthorizationStatus::denied;
    model->sendTestNotification();
    pump();
    ASSERT_EQ(notifications.delivered.size(), 1u);
    EXPECT_EQ(notifications.delivered[0].content.title, "Notifications are working");
    EXPECT_EQ(model->notificationProblem.get(), NotificationProblem::blocked);
}

}  // namespace
}  // namespace tw::model
