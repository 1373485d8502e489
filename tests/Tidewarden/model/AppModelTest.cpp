// Building and starting the model: what construction loads and detects, what the one start does,
// the timers' periods and the workspace events.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppModelFixture.hpp"

namespace tw::model {
namespace {

using platform::desktop::LoginItemStatus;

TEST_F(AppModelTest, FirstStartLoadsDefaultsDetectsTheMacAndRegistersTheLoginItemOnce) {
    // Planted so that the check below can see the constructor remove it.
    defaults.set(PreferenceKey::notifications, platform::defaults::Value::string("old"));
    // Moves the clock off zero, so that the schedule check time below proves to be the moment of
    // building and not just the clock's start.
    executor.advance(5);
    make();

    EXPECT_EQ(model->engine().settings().get(), core::ChargeSettings{});
    EXPECT_EQ(model->engine().state().get(), core::ControllerState{});
    EXPECT_TRUE(model->schedules().tasks.get().empty());
    EXPECT_TRUE(model->schedules().taskHistory.get().empty());
    EXPECT_EQ(model->schedules().lastScheduleCheck(), at(5));  // nothing is caught up from before
    EXPECT_FALSE(defaults.object(PreferenceKey::notifications));
    // Building asks the helper nothing; the status stays at checking until the first refresh.
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::checking());
    // The fixture's default keys are the charging switch, the adapter switch and the light, hence
    // modern, dischargeable and with MagSafe, all known before the start.
    EXPECT_EQ(model->backend.get(), smc::ChargeBackend::modern);
    EXPECT_TRUE(model->hasMagSafe.get());
    EXPECT_TRUE(model->canDischargePluggedIn.get());
    EXPECT_TRUE(model->engine().ledSupported);
    EXPECT_FALSE(model->engine().hardwareLimitSupported);
    EXPECT_FALSE(model->started());

    model->start();
    pump();
    EXPECT_TRUE(model->started());
    EXPECT_TRUE(model->engine().isStarted());
    EXPECT_EQ(loginItem.registrations, 1);
    EXPECT_TRUE(model->preferences.get().loginItemAdded);
    // The saved flag, not the login item's own state, is what keeps the next launch from
    // registering again.
    EXPECT_TRUE(stored<AppPreferences>(PreferenceKey::preferences)->loginItemAdded);
    EXPECT_EQ(notifications.delegate != nullptr, true);
    EXPECT_EQ(host.appearances.size(), 2u);  // once for the saved preference, once by start
    // The launch task: refresh, schedule check.
    EXPECT_EQ(count(helper->calls, "checkStatus"), 1);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::notInstalled());
    // `pump()` lets no time pass, so the launch check falls on the same second as the building;
    // new is that it is now saved.
    EXPECT_EQ(stored<Date>(PreferenceKey::lastScheduleCheck), at(5));

    // A later launch with the login item removed by the user leaves it removed.
    loginItem.state = LoginItemStatus::notRegistered;
    // Destroys the first model before the second is built. `defaults` lives on, which is what
    // makes this a later launch and not a first one.
    model.reset();
    makeAndStart();
    EXPECT_EQ(loginItem.registrations, 1);
}

// A second set would show as a count of 2 in one of three places: the launch refresh, the refresh
// after an application's start, or the one after 15 s. Each `take()` empties the record, so the
// three are counted apart.
TEST_F(AppModelTest, StartingTwiceStartsOneSetOfTimersAndObservers) {
    makeAndStart();
    model->start();
    pump();
    EXPECT_EQ(count(helper->take(), "checkStatus"), 1);

    workspace.didLaunchApplication.emit(std::nullopt);
    pump();
    EXPECT_EQ(count(helper->take(), "checkStatus"), 1);  // one observer, one refresh
    advance(15);
    EXPECT_EQ(count(helper->take(), "checkStatus"), 1);  // one refresh timer
}

// Each step gives the refreshes since the step before, as `take()` empties the list, but the time
// of the latest schedule check.
TEST_F(AppModelTest, TimersFireAfterTheirPeriodsAndRepeat) {
    makeAndStart();
    helper->take();
    struct Step {
        double to;  // seconds since the start
        int refreshes;
        Date lastCheck;
    };
    // Refreshes come every 15 s and schedule checks every 30 s. The steps at 14.9 and 29.9 show
    // that neither comes early. The last step spans two refreshes, at 45 and at 60, and one check,
    // at 60.
    const Step steps[] = {
        {14.9, 0, at(0)}, {15, 1, at(0)}, {29.9, 0, at(0)}, {30, 1, at(30)}, {60, 2, at(60)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.to);
        // `to` counts from the start while `advance()` takes a distance, so the time already
        // passed is subtracted.
        advance(step.to - executor.elapsed());
        EXPECT_EQ(count(helper->take(), "checkStatus"), step.refreshes);
        EXPECT_EQ(model->schedules().lastScheduleCheck(), step.lastCheck);
    }

    // The usage statistics: at launch (over the one sample the first tick wrote) and then every
    // 1800 s.
    for (int i = 0; i < 10; ++i) {
        auto snapshot = testing::ScriptedBatteryReader::pluggedIn(80);
        // One sample a minute, from 100 s to 640 s, written straight to the store so that the
        // model learns of them only by computing its statistics again.
        snapshot.timestamp = at(100 + i * 60);
        historyStore->insert(core::BatterySample::fromSnapshot(snapshot));
    }
    // One second short of the period: the statistics are still those of the launch, although the
    // store has held the new samples all along.
    advance(1799 - executor.elapsed());
    EXPECT_EQ(model->usageHistory().usageStats().days, 0);
    advance(1);
    EXPECT_GT(model->usageHistory().usageStats().days, 0);
    // The inserted samples were all plugged in, so the share is whole.
    EXPECT_DOUBLE_EQ(model->usageHistory().usageStats().pluggedShare, 1.0);
}

// Builds the model without starting it, so what is loaded and saved here is the constructor's work
// alone.
TEST_F(AppModelTest, StoredValuesAreLoadedAndNewWidgetsIntroducedAndSavedAtOnce) {
    core::ChargeSettings settings;
    settings.chargeLimit = 70;
    store(PreferenceKey::chargeSettings, settings);
    AppPreferences old;
    old.popoverWidgets = {PopoverWidget::quickActions, PopoverWidget::powerFlow};
    // With nothing marked as introduced, the energy widget counts as new and is added behind the
    // two the user already had, whose order stays.
    old.introducedWidgets = {};
    old.loginItemAdded = true;
    store(PreferenceKey::preferences, old);
    store(PreferenceKey::lastScheduleCheck, at(-600));

    make();
    EXPECT_EQ(model->engine().settings().get().chargeLimit, 70);
    const std::vector<PopoverWidget> widgets{PopoverWidget::quickActions, PopoverWidget::powerFlow,
                                             PopoverWidget::energy};
    EXPECT_EQ(model->preferences.get().popoverWidgets, widgets);
    EXPECT_EQ(stored<AppPreferences>(PreferenceKey::preferences)->popoverWidgets, widgets);
    // A stored time is kept as it was, ten minutes back, where a first start takes the current
    // time.
    EXPECT_EQ(model->schedules().lastScheduleCheck(), at(-600));
}

// One Mac: the keys its SMC has and its chip, then what the model must conclude from them.
struct DetectionCase {
    std::string name;
    std::optional<std::set<std::string>> keys;  // none: the SMC cannot be opened
    smc::MacChip chip;
    smc::ChargeBackend backend;
    bool magSafe;
    bool canDischarge;
    bool hardwareLimit;
    // GoogleTest finds this by its name and prints the case with it; otherwise it would dump the
    // struct's bytes.
    friend void PrintTo(const DetectionCase& c, std::ostream* out) { *out << c.name; }
};

class AppModelDetectionTest : public AppModelTest,
                              public ::testing::WithParamInterface<DetectionCase> {};

// Checks the model's values and the engine's flags side by side, since the engine acts on its own
// copies and both must agree. Nothing is started: detection is part of building.
TEST_P(AppModelDetectionTest, HardwareDetection) {
    const auto& c = GetParam();
    smcKeys = c.keys;
    auto deps = dependencies();
    // The chip is not set by `dependencies()`, so the model is built by hand here instead of with
    // `make()`.
    deps.chip = c.chip;
    model = std::make_unique<AppModel>(std::move(deps));
    EXPECT_EQ(model->backend.get(), c.backend);
    EXPECT_EQ(model->hasMagSafe.get(), c.magSafe);
    EXPECT_EQ(model->canDischargePluggedIn.get(), c.canDischarge);
    EXPECT_EQ(model->engine().ledSupported, c.magSafe);
    EXPECT_EQ(model->engine().adapterSwitchSupported, c.canDischarge);
    EXPECT_EQ(model->engine().hardwareLimitSupported, c.hardwareLimit);
    // There is a connection exactly when opening it did not throw; an SMC without useful keys
    // still counts as open.
    EXPECT_EQ(model->smc() != nullptr, c.keys.has_value());
}

// Strings rather than the constants themselves, because the key sets hold std::string.
const std::string CHTE(smc::SMCKeys::chargingSwitch), CHIE(smc::SMCKeys::adapterSwitch),
    ACLC(smc::SMCKeys::magSafeLED), CH0B(smc::SMCKeys::chargingSwitchB),
    BCLM(smc::SMCKeys::firmwareChargeLimit);

// The first two cases find no way to control charging. There the light is reported as absent even
// though the second Mac has its key, and discharging stays at true, because a missing adapter
// switch counts only once a backend is known. Legacy and Intel, which lack that switch, show it as
// false. The hardware limit is true for the Intel firmware key and for macOS's own limit, the
// latter being chosen when the adapter switch is the only key.
INSTANTIATE_TEST_SUITE_P(
    Macs, AppModelDetectionTest,
    ::testing::Values(
        DetectionCase{"NoSMC", std::nullopt, smc::MacChip::appleSilicon,
                      smc::ChargeBackend::unsupported, false, true, false},
        DetectionCase{"UnknownControls", std::set<std::string>{ACLC}, smc::MacChip::appleSilicon,
                      smc::ChargeBackend::unsupported, false, true, false},
        DetectionCase{"ModernWithLight", std::set<std::string>{CHTE, CHIE, ACLC},
                      smc::MacChip::appleSilicon, smc::ChargeBackend::modern, true, true, false},
        DetectionCase{"LegacyWithoutAdapterSwitch", std::set<std::string>{CH0B},
                      smc::MacChip::appleSilicon, smc::ChargeBackend::legacy, false, false, false},
        DetectionCase{"Intel", std::set<std::string>{BCLM, CH0B}, smc::MacChip::intel,
                      smc::ChargeBackend::intel, false, false, true},
        DetectionCase{"MacOSLimitOnly", std::set<std::string>{CHIE}, smc::MacChip::appleSilicon,
                      smc::ChargeBackend::macOSLimit, false, true, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(AppModelTest, DetectionIsRetriedByRefreshesUntilItSucceedsThenKept) {
    // An empty set opens an SMC without keys, which is not the same as nullopt, where opening
    // fails.
    smcKeys = std::set<std::string>{};
    make();
    run(model->refresh());
    EXPECT_EQ(model->backend.get(), smc::ChargeBackend::unsupported);

    // Changes the connection the model already holds, so the next refresh finds the controls
    // without opening another.
    smcDevice->keys = {CHTE, CHIE};
    run(model->refresh());
    EXPECT_EQ(model->backend.get(), smc::ChargeBackend::modern);
    EXPECT_FALSE(model->hasMagSafe.get());

    // These keys alone would give the legacy backend and a light. That neither appears shows that
    // a successful detection is not run again.
    smcDevice->keys = {CH0B, ACLC};
    run(model->refresh());
    EXPECT_EQ(model->backend.get(), smc::ChargeBackend::modern);
    EXPECT_FALSE(model->hasMagSafe.get());
}

// Sets the status and the conflicts directly, with no refresh in between, so the answer must come
// from these two values at the moment of asking.
TEST_F(AppModelTest, ControlIsAvailableOnlyWithARunningHelperAndNoConflicts) {
    make();
    struct Case {
        HelperStatus status;
        std::vector<std::string> conflicts;
        bool available;
    };
    // The kind of status decides, not the version in it: 0.9 gives control when reported as
    // running and none when reported as outdated. One conflict is enough to take control away from
    // a running helper.
    const Case cases[] = {
        {HelperStatus::running("1.0"), {}, true},
        {HelperStatus::running("0.9"), {}, true},
        {HelperStatus::running("1.0"), {"Example Charge Limiter"}, false},
        {HelperStatus::outdated("0.9"), {}, false},
        {HelperStatus::notResponding(), {}, false},
        {HelperStatus::notInstalled(), {}, false},
        {HelperStatus::checking(), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.text());
        model->helperStatus.set(c.status);
        model->conflicts.set(c.conflicts);
        EXPECT_EQ(model->controlAvailable(), c.available);
    }
}

TEST_F(AppModelTest, PreferenceChangesSaveAndReapplyOnlyWhenSomethingChanged) {
    make();
    // Taken after building, which may write to the defaults itself.
    const int writes = defaults.writes();
    const auto appearances = host.appearances.size();

    // Setting equal preferences must neither write nor apply the appearance again.
    model->setPreferences(model->preferences.get());
    EXPECT_EQ(defaults.writes(), writes);
    EXPECT_EQ(host.appearances.size(), appearances);

    auto prefs = model->preferences.get();
    prefs.showDockIcon = true;
    prefs.appearance = AppearanceMode::dark;
    model->setPreferences(prefs);
    // Two fields changed, but they are saved in one write.
    EXPECT_EQ(defaults.writes(), writes + 1);
    EXPECT_TRUE(router.keepsDockIcon());
    EXPECT_EQ(router.policy, testing::FakeWindowRouter::Policy::regular);
    EXPECT_EQ(host.appearances.back(), AppearanceMode::dark);
    EXPECT_TRUE(stored<AppPreferences>(PreferenceKey::preferences)->showDockIcon);
}

TEST_F(AppModelTest, WorkspaceEventsReachTheEngineTheScheduleAndTheSound) {
    makeAndStart();
    helper->take();

    // Wake: the engine re-sends everything, then the schedule check runs.
    advance(7);
    workspace.didWake.emit();
    pump();
    // The timer's own check is not due before 30 s, so a check at 7 s can only come from the wake.
    EXPECT_EQ(model->schedules().lastScheduleCheck(), at(7));

    // Screens off while kept awake, with muting on: muted, and unmuted when they come back.
    audio.devices = {{"speakers", false}};
    audio.defaultDevice = "speakers";
    auto prefs = model->preferences.get();
    prefs.muteWhenDisplayOffAndSleepDisabled = true;
    model->setPreferences(prefs);
    workspace.screensDidSleep.emit();
    // There is no `pump()` between the event and the check: muting has to be done by the time
    // `emit()` returns, since the Mac may be about to go quiet.
    EXPECT_FALSE(audio.devices["speakers"]);  // not kept awake yet
    model->keepAwake().preventSleep(std::nullopt);
    workspace.screensDidSleep.emit();
    EXPECT_TRUE(audio.devices["speakers"]);
    workspace.screensDidWake.emit();
    EXPECT_FALSE(audio.devices["speakers"]);

    // Low Power Mode switched: the modes are read at once, inside the 300 s.
    const int reads = modeReads;
    workspace.powerStateDidChange.emit();
    pump();
    EXPECT_EQ(modeReads, reads + 1);

    // Applications starting and quitting: a refresh each.
    workspace.didTerminateApplication.emit(std::nullopt);
    pump();
    // The helper's calls were last taken before the wake, so a count of 1 also shows that the
    // wake, the screens and the power state caused no refresh of their own.
    EXPECT_EQ(count(helper->take(), "checkStatus"), 1);
}

TEST_F(AppModelTest, KeepingAwakeTicksTheEngineWithTheExternalFlag) {
    makeAndStart();
    const auto reads = reader->readTimes.size();
    model->keepAwake().preventSleep(30);
    // Set before the engine's tick gets to run in `pump()`, so that tick already decides with the
    // flag.
    EXPECT_TRUE(model->engine().externalKeepAwake);
    pump();
    EXPECT_GT(reader->readTimes.size(), reads);
    ASSERT_TRUE(model->sleepControl().activeUntil.get());
    // The argument is in minutes: 30 of them from the start at 0 s end at 1800 s.
    EXPECT_EQ(*model->sleepControl().activeUntil.get(), at(1800));
}

}  // namespace
}  // namespace tw::model

namespace tw::model {
namespace {

// No test code touches the engine's cadence directly: opening and closing the window has to reach
// it by way of the live monitor.
TEST_F(AppModelTest, TheLiveMonitorDrivesTheEnginesCadenceAndGetsItsReadings) {
    makeAndStart();
    EXPECT_FALSE(model->engine().liveRefresh());

    // The dashboard comes up: the engine ticks every second and readings reach the live charts.
    router.openWindow(std::string(kDashboardWindow));
    pump();
    EXPECT_TRUE(model->engine().liveRefresh());
    // Two seconds hold ticks at the live pace but are far short of the engine's usual 30 s loop.
    advance(2);
    EXPECT_TRUE(model->liveMonitor().latestSystemSample());

    router.closeWindow(std::string(kDashboardWindow));
    pump();
    // Closing the window has to bring back the slow pace, or the engine would go on reading every
    // second with no one looking.
    EXPECT_FALSE(model->engine().liveRefresh());
}

}  // namespace
}  // namespace tw::model
