// The user's actions: what each refuses or reports in `actionError`, what it asks of the engine
// and the helper, installing and removing the helper with its one-at-a-time guard, uninstalling,
// quitting, resetting and the diagnostics report.

#include <climits>
#include <fstream>
#include <functional>

#include "ActionErrorTest.hpp"

namespace tw::model {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;
using shared::PowerMode;

class AppModelActionsTest : public AppModelTest {};

// One refused or failed action and the sentence it leaves.
using ErrorCase = ActionErrorCase;
// A fixture type of its own gives this table its own suite, so tables built on the shared fixture
// elsewhere do not run the test below.
class AppModelActionErrorTest : public ActionErrorTest {};

TEST_P(AppModelActionErrorTest, LeavesItsSentence) {
    // The case's arrange step runs before the model starts and its act step afterwards. What the
    // model must find at start therefore belongs in the first, and readings that arrive later in
    // the second.
    expectItsSentence();
}

const std::string kCannotSwitch =
    "This Mac can't switch off its charger, so it can't discharge or calibrate while plugged in. "
    "Unplug it to run on the battery.";

using T = ActionErrorTest;

// Leaves the charging switch as the single key, so the model finds no way to switch off the
// adapter. It has to be set before the model starts.
void cannotSwitch(T& t) {
    t.smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitchB)};
}
void running(T& t) {
    t.helper->status = HelperStatus::running("1.0");
}
// Delivers a reading of 60 % on battery to a model that is already running, so the cases call it
// from their act step.
void onBattery(T& t) {
    t.tickWith(testing::ScriptedBatteryReader::onBattery(60));
}

// Each name becomes part of a test name, so it must be unique and hold only letters, digits and
// underscores. A null arrange step means the fixture's defaults. A battery that cannot be read
// gives the same refusal as one that runs unplugged: without a reading, the adapter does not count
// as connected.
INSTANTIATE_TEST_SUITE_P(
    Actions, AppModelActionErrorTest,
    ::testing::Values(
        ErrorCase{"DischargeWithoutAdapterSwitch", cannotSwitch,
                  [](T& t) {
                      // Two reasons to refuse apply here, no adapter switch and no adapter. The
                      // missing switch must win, since plugging in would not help this Mac.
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
                  "Calibration needs the power adapter connected."},
        ErrorCase{"PowerModeWithoutHelper", nullptr,
                  [](T& t) {
                      t.model->setPowerMode({PowerMode::low, PowerMode::low});
                  },
                  "Install the helper to change power modes."},
        ErrorCase{"PowerModeRefusedByTheHelper",
                  [](T& t) {
                      // With a running helper the request gets past the "Install the helper"
                      // refusal and fails at the helper itself, whose text reaches the user
                      // unchanged.
                      running(t);
                      t.helper->failures["powerMode"] = "pmset failed.";
                  },
                  [](T& t) {
                      t.model->setPowerMode({PowerMode::low, PowerMode::low});
                  },
                  "pmset failed."},
        ErrorCase{"KeepAwakeOnBatteryWithReenableOn", nullptr,
                  [](T& t) {
                      // Nothing is arranged for this case, so it also shows that the re-enable
                      // rule is on by default.
                      onBattery(t);
                      t.model->preventSleep(30);
                  },
                  "“Re-enable sleep when unplugged” is on, so sleep can’t be prevented on "
                  "battery."},
        ErrorCase{"KeepAwakeRefusedByTheSystem",
                  [](T& t) {
                      // The refusal comes from the system's assertion, not from a rule of the
                      // model, and its reason is appended to the model's own sentence.
                      t.assertions.failing = {
                          platform::desktop::AssertionType::preventUserIdleSystemSleep};
                  },
                  [](T& t) { t.model->preventSleep(std::nullopt); },
                  "Tidewarden couldn't keep your Mac awake. The idle inhibitor is not available."},
        ErrorCase{"KeepAwakeForNoMinutes", nullptr, [](T& t) { t.model->preventSleep(0); },
                  "Keeping your Mac awake needs a period of at least one minute."}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppModelActionsTest, DischargeTargetsTheClampedLimitOrTheGivenTarget) {
    core::ChargeSettings settings;
    settings.chargeLimit = 10;  // stored below the range
    // Stored before the model is made, so the model loads the low limit as it would from an
    // earlier run.
    store(PreferenceKey::chargeSettings, settings);
    makeAndStart();
    struct Case {
        std::optional<int> target;
        int mode;
    };
    // The range starts at 20: no target falls back to the stored limit 10 and is raised to 20, a
    // given 10 is raised likewise, and 55 passes through as it is.
    for (const auto& c : {Case{std::nullopt, 20}, Case{10, 20}, Case{55, 55}}) {
        // Ends the discharge of the case before, so that each expected mode comes from its own
        // request.
        run(model->stopSpecialMode());
        model->startDischarge(c.target);
        pump();
        EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::discharge(c.mode));
    }
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

// A change reads the modes, sends a command for what differs, reads again and publishes the second
// answer. In the calls, 1 stands for low and 2 for high; -a sets both power sources, -b the
// battery and -c the charger. Two sources going to the same mode share one -a command, while low
// and high need a -b and then a -c.
TEST_F(AppModelActionsTest, PowerModeChangesSendOnlyWhatDiffersAndPublishWhatTheMacSays) {
    startWithControl();
    struct Case {
        std::string name;
        core::PowerModeSettings from;
        core::PowerModeSettings to;
        Calls sent;
    };
    const Case cases[] = {
        {"Same", {PowerMode::low, PowerMode::high}, {PowerMode::low, PowerMode::high}, {}},
        {"BothLow",
         {PowerMode::automatic, PowerMode::automatic},
         {PowerMode::low, PowerMode::low},
         {"powerMode(1, -a)"}},
        {"BatteryOnly",
         {PowerMode::automatic, PowerMode::automatic},
         {PowerMode::low, PowerMode::automatic},
         {"powerMode(1, -b)"}},
        {"Both",
         {PowerMode::automatic, PowerMode::automatic},
         {PowerMode::low, PowerMode::high},
         {"powerMode(1, -b)", "powerMode(2, -c)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modeAnswers = {c.from, c.to};  // before, and what the Mac says afterwards
        const int reads = modeReads;
        model->setPowerMode(c.to);
        pump();
        EXPECT_EQ(helper->take(), c.sent);
        // Two reads even for "Same", where no command is sent: the first finds the difference, the
        // second gives what is published.
        EXPECT_EQ(modeReads - reads, 2);
        EXPECT_EQ(model->powerModes.get(), c.to);
    }

    // The first of two commands fails: the second is not sent, the modes are read anyway.
    helper->failures["powerMode"] = "pmset failed.";
    // The second answer is empty, so the modes end up unknown. Neither the wished modes nor the
    // ones read before the failure stay published.
    modeAnswers = {core::PowerModeSettings{PowerMode::automatic, PowerMode::automatic},
                   std::nullopt};
    model->setPowerMode({PowerMode::low, PowerMode::high});
    pump();
    EXPECT_EQ(helper->take(), Calls{"powerMode(1, -b)"});
    EXPECT_EQ(model->actionError.get(), "pmset failed.");
    EXPECT_EQ(model->powerModes.get(), std::nullopt);
}

// 30 minutes end 1800 s after the test's start time. INT_MAX minutes would be about 129 billion
// seconds, far beyond a 32-bit int, and is treated like no limit.
TEST_F(AppModelActionsTest, KeepAwakeRunsForTheMinutesOrUntilStopped) {
    makeAndStart();
    struct Case {
        std::optional<int> minutes;
        std::optional<Date> until;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {30, at(1800)},
        {INT_MAX, std::nullopt},  // beyond any clock: until stopped, no overflow
    };
    for (const auto& c : cases) {
        // No stop between the cases: a new request replaces the end time of the one still running,
        // or removes it.
        model->preventSleep(c.minutes);
        EXPECT_TRUE(model->sleepControl().isActive.get());
        EXPECT_EQ(model->sleepControl().activeUntil.get(), c.until);
    }
    // Plugged in, the re-enable rule does not refuse.
    auto prefs = model->preferences.get();
    // With display sleep no longer allowed, keeping awake covers the display too. One such
    // assertion is counted after both the preference change and the new request.
    prefs.allowDisplaySleepWhilePrevented = false;
    model->setPreferences(prefs);
    model->preventSleep(5);
    EXPECT_EQ(assertions.count(platform::desktop::AssertionType::preventUserIdleDisplaySleep), 1);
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
        // Settings and helper status are put in place before the model starts, because each round
        // builds a new model from them.
        store(PreferenceKey::chargeSettings, settings);
        helper->status = c.control ? HelperStatus::running("1.0") : HelperStatus::notInstalled();
        makeAndStart();
        // Gives quitting a sleep hold to release, which is checked below for all three cases.
        model->preventSleep(std::nullopt);
        // Throws away the calls made while starting, so the list read after quitting holds what
        // quitting sent.
        helper->take();

        bool done = false;
        // The coroutine takes the model and the flag as parameters instead of capturing them.
        // Captures would live in the temporary lambda, which is gone once this statement ends,
        // while a suspended coroutine may still need them.
        run([](AppModel& m, bool& done) -> platform::async::Task<void> {
            co_await m.prepareForTermination();
            done = true;
        }(*model, done));
        EXPECT_TRUE(done);
        EXPECT_EQ(helper->take(), c.reset ? Calls{"reset"} : Calls{});
        EXPECT_FALSE(model->engine().isStarted());
        EXPECT_FALSE(model->sleepControl().isActive.get());
        // Destroys this model before the next round stores other settings and builds its
        // successor.
        model.reset();
    }
}

TEST_F(AppModelActionsTest, ASilentHelperHoldsQuittingForItsSixSecondsOnly) {
    startWithControl();
    // Silenced after the start, so that the start itself gets its answers and the wait measured
    // below belongs to quitting.
    helper->silent = true;
    bool done = false;
    run([](AppModel& m, bool& done) -> platform::async::Task<void> {
        co_await m.prepareForTermination();
        done = true;
    }(*model, done));
    // The task is still suspended here, so the flag it refers to must outlive it. At 5.9 s it
    // waits; the last 0.1 s completes the six and quitting goes on without an answer.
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
    // The widgets and the light appearance differ from the defaults, so a reset that missed them
    // would fail the comparison below.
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
    // The preferences, their stored copy and the appearance change within the call. The engine's
    // settings are checked after the pump because they follow through the event loop.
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
    // Both obstacles are set: the app's own switch is off and the system denies permission. The
    // test is posted all the same, and the denial is then reported as the problem.
    notifications.settings.authorizationStatus = platform::desktop::AuthorizationStatus::denied;
    model->sendTestNotification();
    pump();
    ASSERT_EQ(notifications.delivered.size(), 1u);
    EXPECT_EQ(notifications.delivered[0].content.title, "Notifications are working");
    EXPECT_EQ(model->notificationProblem.get(), NotificationProblem::blocked);
}

TEST_F(AppModelActionsTest, TheDiagnosticsReportLandsInDownloads) {
    helper->status = HelperStatus::running("1.0");
    makeAndStart();
    auto file = model->exportDiagnostics();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), dir.path() / "Downloads");
    std::ifstream in(*file);
    // Parsing throws on malformed text, so reaching the checks below already shows that the report
    // is complete JSON.
    auto report = nlohmann::json::parse(in);
    EXPECT_EQ(report["app"], "2.0");
    EXPECT_EQ(report["model"], "Mac15,9");
    EXPECT_EQ(report["backend"], "modern");
    EXPECT_EQ(report["helper"], HelperStatus::running("1.0").text());
    EXPECT_TRUE(report.contains("snapshot"));
    EXPECT_TRUE(report.contains("recentHistory"));
    EXPECT_EQ(report["smcKeys"]["ACLC"], "00");
    // A key this Mac lacks is still listed, with the word "absent", so it can be told apart from a
    // key whose value is "00".
    EXPECT_EQ(report["smcKeys"]["BCLM"], "absent");
    EXPECT_EQ(smcOpens, 2);  // the model's connection and a fresh one for the report
}

TEST_F(AppModelActionsTest, AReportThatCannotBeWrittenGivesNoFile) {
    make();
    // "Downloads" is a file, so no report can go into it.
    std::ofstream(dir.path() / "Downloads") << "not a folder";
    // The failed write reaches the caller as an empty result, not as an exception.
    EXPECT_EQ(model->exportDiagnostics(), std::nullopt);

    auto deps = dependencies();
    // The second way to fail: finding the folder throws, before there is any path to write to. The
    // caller must see the same empty result.
    deps.downloadsFolder = []() -> fs::path { throw Error("No Downloads folder is configured."); };
    // The new model is built before the assignment destroys the old one, so for a moment both
    // exist.
    model = std::make_unique<AppModel>(std::move(deps));
    EXPECT_EQ(model->exportDiagnostics(), std::nullopt);
}

}  // namespace
}  // namespace tw::model
