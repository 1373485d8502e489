/*
 * Drives the charge engine through its commands: limit and mode changes, calibration, sleep and
 * wake. The fixture supplies a scripted battery reader, recorded hardware calls, a clock that
 * moves only when advanced, and lists of the settings and states saved, and the tests judge a
 * command by these traces. A tick reads the battery once, so the length of reader->readTimes tells
 * how many ticks ran. makeEngine begins again with a new engine and empty records, which lets a
 * table of cases run in one test.
 */
#include "EngineFixture.hpp"

namespace tw::core::testing {
namespace {

// A requested 5 is stored as 20 and 150 as 100. Each real change is saved once and followed by one
// tick, so the new limit is acted on at once. 80 is the default, so asking for it neither saves
// nor ticks.
TEST_F(EngineTest, SetChargeLimitClampsAndDoesNothingWhenUnchanged) {
    struct Case {
        int requested;
        int stored;
        bool ticks;
    };
    const Case cases[] = {{80, 80, false}, {5, 20, true}, {150, 100, true}, {63, 63, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // Each row needs a new engine: otherwise it would be compared with the limit of the row
        // before, and the saves and reads would add up.
        makeEngine(ChargeSettings{}, ControllerState{});
        run(engine->setChargeLimit(c.requested));
        EXPECT_EQ(engine->settings().get().chargeLimit, c.stored);
        EXPECT_EQ(savedSettings.size(), c.ticks ? 1u : 0u);
        EXPECT_EQ(reader->readTimes.size(), c.ticks ? 1u : 0u);
    }
}

// Pausing works by lowering or raising the limit to the battery level of the last snapshot, so it
// can do nothing until a tick has taken one.
TEST_F(EngineTest, PauseChargingHoldsAtTheCurrentLevel) {
    run(engine->pauseCharging());
    EXPECT_EQ(engine->settings().get().chargeLimit, 80) << "no snapshot yet: nothing happens";
    EXPECT_TRUE(reader->readTimes.empty());

    // 63 is within the range and becomes the limit as it is; 15 lies below the smallest limit and
    // gives 20.
    for (auto [level, limit] : {std::pair{63, 63}, std::pair{15, 20}}) {
        SCOPED_TRACE(level);
        reader->current = ScriptedBatteryReader::pluggedIn(level);
        // The engine goes by its snapshot, not by the reader, so the new level counts only after
        // this tick.
        tick();
        run(engine->pauseCharging());
        EXPECT_EQ(engine->settings().get().chargeLimit, limit);
    }
}

// Unlike a settings edit, a mode command isn't dropped when it changes nothing: the second
// startTopUp is published, saved and followed by a tick as well.
TEST_F(EngineTest, ModeCommandsPublishTheStateEveryTimeAndTick) {
    std::vector<ChargeMode> published;
    auto seen =
        engine->state().subscribe([&](const ControllerState& s) { published.push_back(s.mode); });
    reader->current = ScriptedBatteryReader::pluggedIn(60);

    run(engine->startTopUp());
    run(engine->startTopUp());
    run(engine->startDischarge(10));
    run(engine->stopSpecialMode());
    // The list has no entry for the normal mode before the first command, so subscribing doesn't
    // replay the current value. The discharge target of 10 was raised to 20, the lower end of the
    // limit range.
    EXPECT_EQ(published,
              (std::vector<ChargeMode>{ChargeMode::topUp(), ChargeMode::topUp(),
                                       ChargeMode::discharge(20), ChargeMode::normal()}));
    EXPECT_EQ(savedStates.size(), 4u);
    EXPECT_EQ(reader->readTimes.size(), 4u);
}

// Without a way to switch the adapter, both commands return without effect. No calibration attempt
// is stamped either, so the refusal doesn't push back the next due date.
TEST_F(EngineTest, DischargeAndCalibrationNeedAnAdapterSwitch) {
    engine->adapterSwitchSupported = false;
    run(engine->startDischarge(50));
    run(engine->startCalibration());
    EXPECT_TRUE(savedStates.empty());
    EXPECT_TRUE(savedSettings.empty());
    EXPECT_TRUE(reader->readTimes.empty());
    EXPECT_EQ(engine->settings().get(), ChargeSettings{});
}

// The due check counts from the last attempt, so the attempt has to be on record before the mode
// says that a calibration runs. While the settings callback runs, the mode is still normal.
TEST_F(EngineTest, StartCalibrationSavesTheAttemptBeforeTheModeChanges) {
    std::vector<std::string> order;
    engine->onSettingsChanged = [&](const ChargeSettings& s) {
        EXPECT_EQ(s.lastCalibrationAttempt, executor.now());
        EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::Normal>());
        order.push_back("settings");
    };
    engine->onStateChanged = [&](const ControllerState& s) {
        EXPECT_EQ(s.mode, ChargeMode::calibration(CalibrationPhase::chargeToFull()));
        order.push_back("state");
    };
    // Moves the clock off its start, so the single read at 12.0 shows that the tick came with the
    // command.
    executor.advance(12.0);
    run(engine->startCalibration());
    EXPECT_EQ(order, (std::vector<std::string>{"settings", "state"}));
    EXPECT_EQ(reader->readTimes, (std::vector<double>{12.0}));
}

// Going from off to a schedule counts as an attempt made now, so the first calibration comes one
// interval later. Without the stamp, a battery never calibrated would be due as soon as it is
// plugged in. Changing the interval or turning the schedule off adds no stamp.
TEST_F(EngineTest, TurningACalibrationScheduleOnStampsTheAttempt) {
    struct Case {
        const char* name;
        CalibrationSchedule from;
        CalibrationSchedule to;
        bool stamped;
    };
    const Case cases[] = {
        {"off to monthly", CalibrationSchedule::off, CalibrationSchedule::monthly, true},
        {"monthly to biweekly", CalibrationSchedule::monthly, CalibrationSchedule::biweekly, false},
        {"monthly to off", CalibrationSchedule::monthly, CalibrationSchedule::off, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargeSettings settings;
        settings.calibrationSchedule = c.from;
        makeEngine(settings, ControllerState{});
        executor.advance(100.0);
        // Copied so that the edit holds its own value instead of a reference to the table row.
        auto to = c.to;
        run(engine->updateSettings([to](ChargeSettings& s) { s.calibrationSchedule = to; }));
        EXPECT_EQ(engine->settings().get().calibrationSchedule, c.to);
        EXPECT_EQ(engine->settings().get().lastCalibrationAttempt.has_value(), c.stamped);
        if (c.stamped) {
            EXPECT_EQ(*engine->settings().get().lastCalibrationAttempt, executor.now());
        }
        // The schedule and its stamp arrive in one save, so no saved settings have the schedule on
        // without the attempt.
        ASSERT_EQ(savedSettings.size(), 1u);
        EXPECT_EQ(savedSettings[0], engine->settings().get());
    }

    // An edit that leaves the settings as they are publishes nothing and does not tick.
    int published = 0;
    auto seen = engine->settings().subscribe([&](const ChargeSettings&) { ++published; });
    auto reads = reader->readTimes.size();
    run(engine->updateSettings([](ChargeSettings& s) { s.chargeLimit = 80; }));
    EXPECT_EQ(published, 0);
    EXPECT_EQ(reader->readTimes.size(), reads);
}

// A calibration is due when a schedule is on, the adapter can be switched, the battery is plugged
// in, and the interval has passed since the later of the last calibration and the last attempt: 30
// days for monthly, 14 for biweekly. With dates on days 0 and 10, day 20 is only 10 days on and
// not yet due.
TEST_F(EngineTest, ACalibrationIsDueAfterItsIntervalWhilePluggedIn) {
    const Date day0 = executor.now();
    const double day = 86400.0;
    struct Case {
        const char* name;
        CalibrationSchedule schedule;
        // Times are in days from day0, and an empty value means that it never happened.
        std::optional<double> lastDateDays = std::nullopt;
        std::optional<double> lastAttemptDays = std::nullopt;
        bool pluggedIn = true;
        bool canSwitch = true;
        double nowDays;
        bool due;
    };
    // When the clock has been set back, the recorded date lies in the future. One day back isn't
    // due, but 31 days back is more than the interval and is due, so a wrong future date can't
    // block calibrations until the clock catches up with it.
    const Case cases[] = {
        {.name = "never calibrated, plugged in",
         .schedule = CalibrationSchedule::monthly,
         .nowDays = 0,
         .due = true},
        {.name = "never calibrated, on battery",
         .schedule = CalibrationSchedule::monthly,
         .pluggedIn = false,
         .nowDays = 0,
         .due = false},
        {.name = "no adapter switch",
         .schedule = CalibrationSchedule::monthly,
         .canSwitch = false,
         .nowDays = 0,
         .due = false},
        {.name = "schedule off",
         .schedule = CalibrationSchedule::off,
         .nowDays = 400,
         .due = false},
        {.name = "monthly, 29 days",
         .schedule = CalibrationSchedule::monthly,
         .lastDateDays = 0.0,
         .nowDays = 29,
         .due = false},
        {.name = "monthly, 30 days",
         .schedule = CalibrationSchedule::monthly,
         .lastDateDays = 0.0,
         .nowDays = 30,
         .due = true},
        {.name = "biweekly, 14 days after the attempt",
         .schedule = CalibrationSchedule::biweekly,
         .lastAttemptDays = 0.0,
         .nowDays = 14,
         .due = true},
        {.name = "monthly, the clock set back a minute after it",
         .schedule = CalibrationSchedule::monthly,
         .lastDateDays = 0.0,
         .nowDays = -60.0 / day,
         .due = false},
        {.name = "monthly, the clock set back a day",
         .schedule = CalibrationSchedule::monthly,
         .lastDateDays = 0.0,
         .nowDays = -1,
         .due = false},
        {.name = "monthly, the clock set back further than the interval",
         .schedule = CalibrationSchedule::monthly,
         .lastAttemptDays = 0.0,
         .nowDays = -31,
         .due = true},
        {.name = "the later date counts",
         .schedule = CalibrationSchedule::biweekly,
         .lastDateDays = 0.0,
         .lastAttemptDays = 10.0,
         .nowDays = 20,
         .due = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargeSettings settings;
        settings.calibrationSchedule = c.schedule;
        if (c.lastDateDays) settings.lastCalibrationDate = addSeconds(day0, *c.lastDateDays * day);
        if (c.lastAttemptDays)
            settings.lastCalibrationAttempt = addSeconds(day0, *c.lastAttemptDays * day);
        makeEngine(settings, ControllerState{});
        engine->adapterSwitchSupported = c.canSwitch;
        reader->current = c.pluggedIn ? ScriptedBatteryReader::pluggedIn(70)
                                      : ScriptedBatteryReader::onBattery(70);
        // Whether the battery is plugged in is known only from a snapshot, so the due check needs
        // this tick first. The time is passed in, so the clock itself doesn't move.
        tick();
        EXPECT_EQ(engine->isCalibrationDue(addSeconds(day0, c.nowDays * day)), c.due);
    }
    // The same settings are due in the first row of the table; the missing snapshot is the only
    // reason for the answer here.
    ChargeSettings monthly;
    monthly.calibrationSchedule = CalibrationSchedule::monthly;
    makeEngine(monthly, ControllerState{});
    EXPECT_FALSE(engine->isCalibrationDue(day0)) << "no snapshot yet";
}

// Charging is inhibited before sleep only if the setting is on, control is enabled, hardware is
// present and no calibration is running, since a calibration needs to go on charging.
TEST_F(EngineTest, PrepareForSleepInhibitsChargingOnlyWhenItShould) {
    struct Case {
        const char* name;
        bool setting = true;  // stop charging while asleep
        bool control = true;
        bool withHardware = true;
        ControllerState state = {};
        bool fails = false;
        bool sent;
    };
    const Case cases[] = {
        {.name = "asked for", .sent = true},
        {.name = "setting off", .setting = false, .sent = false},
        {.name = "hardware control off", .control = false, .sent = false},
        {.name = "no hardware", .withHardware = false, .sent = false},
        {.name = "during a calibration",
         .state = inMode(ChargeMode::calibration(CalibrationPhase::chargeToFull())),
         .sent = false},
        {.name = "failure ignored", .fails = true, .sent = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargeSettings settings;
        settings.stopChargingWhenSleeping = c.setting;
        makeEngine(settings, c.state);
        engine->controlEnabled = c.control;
        // Drops only the engine's own handle; the fixture's hardware stays and can still show that
        // it received nothing.
        if (!c.withHardware) engine->hardware.reset();
        // A failing call is still recorded as sent, but it isn't noted as applied and doesn't show
        // up in lastError.
        if (c.fails) hardware->failures["inhibit"] = "The helper did not answer in time.";
        run(engine->prepareForSleep());
        EXPECT_EQ(hardware->take(),
                  (c.sent ? std::vector<Call>{{"inhibit", "true"}} : std::vector<Call>{}));
        EXPECT_EQ(engine->applied().chargingInhibited,
                  c.sent && !c.fails ? std::optional<bool>(true) : std::optional<bool>());
        EXPECT_TRUE(reader->readTimes.empty()) << "no tick";
        EXPECT_FALSE(engine->lastError().get().has_value());
    }
}

// A tick sends only what differs from the commands already applied, so the second one sends
// nothing. After a wake that memory isn't relied on, and all four commands go out again in the
// order shown.
TEST_F(EngineTest, WakeSendsEverythingAgain) {
    enableControl();
    tick();
    executor.advance(10.0);
    // take hands over the recorded calls and clears them, so the calls of the first tick don't mix
    // with those of the second.
    hardware->take();
    tick();
    EXPECT_TRUE(hardware->take().empty());

    run(engine->reassertAfterWake());
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"adapterOff", "false"},
                                                   {"inhibit", "false"},
                                                   {"noSleep", "false"},
                                                   {"led", "orange"}}));
    // The second tick also ran at 10 seconds but sent nothing, so the time of the full assert
    // comes from the wake.
    EXPECT_EQ(engine->lastFullAssert(), at(10.0));
}

// A command runs its own tick, so a decision exists after it even though the engine was never
// started. It already uses the new limit of 90.
TEST_F(EngineTest, CommandsTickWithoutTheEngineBeingStarted) {
    EXPECT_FALSE(engine->isStarted());
    run(engine->setChargeLimit(90));
    EXPECT_EQ(reader->readTimes.size(), 1u);
    EXPECT_EQ(engine->decision().get()->status, ChargeStatus::charging(90));
}

}  // namespace
}  // namespace tw::core::testing
