/*
 * Runs the charge engine one tick at a time against a scripted battery reader, recorded hardware
 * calls and a clock that moves only when a test advances it. A tick reads the battery, re-reads it
 * if the cable seems to be out during a discharge, publishes the snapshot and the decision,
 * reports through the callbacks and, once control is enabled, brings the hardware in line. No test
 * here starts the engine's loop, so reads come from requested ticks, commands and settle re-ticks
 * after a hardware switch. The engine carries its last error, previous snapshot and stall start
 * from one tick to the next, so the order of readings within a test matters.
 */
#include "EngineFixture.hpp"

namespace tw::core::testing {
namespace {

using Status = ChargeStatus;

TEST_F(EngineTest, FirstTickPublishesObserversBeforeStoringAndCallsBackInOrder) {
    std::vector<std::string> order;
    auto snapshotSeen =
        engine->snapshot().subscribe([&](const std::optional<BatterySnapshot>& incoming) {
            // Told before the value is stored: the engine still shows the old one.
            EXPECT_FALSE(engine->snapshot().get().has_value());
            EXPECT_TRUE(incoming.has_value());
            order.push_back("snapshot");
        });
    auto decisionSeen = engine->decision().subscribe(
        [&](const std::optional<ChargeDecision>&) { order.push_back("decision"); });
    int willChange = 0;
    auto anything = engine->objectWillChange().subscribe([&] { ++willChange; });
    // By the time this callback runs the snapshot is already stored, unlike in the subscription
    // above, so a handler may read the engine instead of keeping its argument.
    engine->onSnapshot = [&](const BatterySnapshot& s) {
        EXPECT_EQ(engine->snapshot().get(), s);
        order.push_back("onSnapshot");
    };

    reader->current = ScriptedBatteryReader::pluggedIn(70);
    tick();

    EXPECT_EQ(order, (std::vector<std::string>{"snapshot", "decision", "onSnapshot"}));
    // One change for the snapshot and one for the decision. A third would mean that the tick also
    // published a value that had stayed the same, such as the state.
    EXPECT_EQ(willChange, 2);
    ASSERT_TRUE(engine->decision().get());
    EXPECT_EQ(engine->decision().get()->status, Status::charging(80));
    EXPECT_TRUE(savedStates.empty()) << "an unchanged state is neither published nor called back";
    EXPECT_TRUE(eventBatches.empty());
    EXPECT_FALSE(log.contains("plugged in at")) << "no previous snapshot, no plug change";
    EXPECT_FALSE(engine->settleTask().valid());
}

TEST_F(EngineTest, EventsStateAndCalibrationDateAreReportedThroughTheCallbacks) {
    // Reaching the limit right after charging holds and raises limitReached.
    reader->current = ScriptedBatteryReader::pluggedIn(79);
    // This tick at 79% is needed first: the event marks the step from charging to the default
    // limit of 80%, so the engine must have seen the battery below it.
    tick();
    reader->current = ScriptedBatteryReader::pluggedIn(80);
    tick();
    ASSERT_EQ(eventBatches.size(), 1u);
    EXPECT_EQ(eventBatches[0], std::vector<ChargeEvent>{ChargeEvent::limitReached()});
    ASSERT_EQ(savedStates.size(), 1u);
    EXPECT_TRUE(savedStates[0].sailingHold);
    EXPECT_EQ(engine->state().get(), savedStates[0]);
    EXPECT_TRUE(savedSettings.empty());
    EXPECT_EQ(snapshots, 2);

    // A calibration that completes stamps the settings before the events are told.
    ControllerState calibrating;
    // The last phase waits for the level to come back to the limit, so a single reading of 80%
    // completes the calibration and returns the mode to normal.
    calibrating.mode = ChargeMode::calibration(CalibrationPhase::returnToLimit());
    makeEngine(ChargeSettings{}, calibrating);
    std::vector<std::string> order;
    engine->onSettingsChanged = [&](const ChargeSettings& s) {
        EXPECT_EQ(s.lastCalibrationDate, executor.now());
        order.push_back("settings");
    };
    engine->onEvents = [&](const std::vector<ChargeEvent>& events) {
        // Only the last event is checked, which leaves room for others raised by the same tick
        // before the completion.
        EXPECT_EQ(events.back(), ChargeEvent::calibrationCompleted());
        order.push_back("events");
    };
    // Moves the clock away from the moment the engine was made, so the stamped date can only match
    // if it is taken during the tick.
    executor.advance(7.0);
    reader->current = ScriptedBatteryReader::pluggedIn(80);
    tick();
    EXPECT_EQ(order, (std::vector<std::string>{"settings", "events"}));
    EXPECT_EQ(engine->settings().get().lastCalibrationDate, executor.now());
    EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::Normal>());
}

// Follows one error text through its life: a failed read sets it, a good read without hardware
// control leaves it, a failing hardware step replaces it and a step without failures removes it.
TEST_F(EngineTest, AFailedReadEndsTheTickAndLeavesTheErrorUntilAFullySuccessfulHardwareStep) {
    reader->current = ScriptedBatteryReader::pluggedIn(70);
    tick();
    auto published = engine->snapshot().get();
    auto decided = engine->decision().get();

    reader->failWith = "noBattery";
    executor.advance(1.0);
    tick();
    EXPECT_EQ(engine->lastError().get(),
              std::optional<std::string>("Could not read the battery: noBattery"));
    // A failed read leaves the last good snapshot and decision in place rather than emptying them,
    // so observers keep showing 70%.
    EXPECT_EQ(engine->snapshot().get(), published);
    EXPECT_EQ(engine->decision().get(), decided);
    EXPECT_EQ(snapshots, 1) << "no callback for a failed read";
    EXPECT_TRUE(hardware->calls.empty());

    // Reading again without hardware control leaves the text.
    reader->failWith.reset();
    tick();
    EXPECT_TRUE(engine->lastError().get().has_value());

    // A hardware step that fails keeps it (with the step's own sentence) ...
    enableControl();
    // The key picks the hardware call that fails and the value is the sentence it fails with,
    // which the engine shows unchanged, without the prefix it gives to read errors.
    hardware->failures["noSleep"] = "The helper did not answer in time.";
    tick();
    EXPECT_EQ(engine->lastError().get(),
              std::optional<std::string>("The helper did not answer in time."));

    // ... and one that succeeds completely clears it.
    hardware->failures.clear();
    tick();
    EXPECT_FALSE(engine->lastError().get().has_value());
}

// While the adapter is switched off, one reading without a cable is not believed at once. The
// engine reads again until the cable is back or four re-reads agree that it is gone, and only then
// goes on with the tick.
TEST_F(EngineTest, UnplugConfirmationReReadsUpToFourTimesHalfASecondApart) {
    struct Case {
        const char* name;
        std::vector<bool> reReadsPluggedIn;  // answers of the re-reads
        // In nanoseconds: 500'000'000 is the half second between two re-reads, and 0 makes them
        // all happen at the same instant.
        std::uint64_t delay;
        std::vector<double> expectedReReadTimes;
        const char* expectedLog;
        bool plugChange;
    };
    const Case cases[] = {
        {.name = "cable back on the second re-read",
         .reReadsPluggedIn = {false, true},
         .delay = 500'000'000,
         .expectedReReadTimes = {0.5, 1.0},
         .expectedLog = "back within 2 s",
         .plugChange = true},
        {.name = "confirmed after four",
         .reReadsPluggedIn = {false, false, false, false},
         .delay = 500'000'000,
         .expectedReReadTimes = {0.5, 1.0, 1.5, 2.0},
         .expectedLog = "confirmed",
         .plugChange = true},
        {.name = "no pause when the delay is 0",
         .reReadsPluggedIn = {false, false, false, false},
         .delay = 0,
         .expectedReReadTimes = {0, 0, 0, 0},
         .expectedLog = "confirmed",
         .plugChange = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeEngine(ChargeSettings{}, inMode(ChargeMode::discharge(50)));
        // Has to follow makeEngine, because the delay belongs to the engine object that was just
        // replaced.
        engine->unplugConfirmationDelay = c.delay;
        enableControl();
        reader->current = ScriptedBatteryReader::pluggedIn(70);
        tick();
        // The confirmation depends on the adapter being off, so without this the case would not
        // exercise the re-reads at all.
        ASSERT_EQ(engine->applied().adapterDisabled, std::optional<bool>(true));
        executor.advance(5.0);  // past the settle re-ticks of the adapter switch

        const double t0 = executor.elapsed();
        reader->readTimes.clear();
        // The first queued reading is the tick's own and triggers the confirmation; those added
        // after it answer the re-reads in turn. In the first case the queue is battery, battery,
        // plugged in, which ends the re-reads after two.
        reader->queued.push_back(ScriptedBatteryReader::onBattery(70));
        for (bool plugged : c.reReadsPluggedIn) {
            reader->queued.push_back(plugged ? ScriptedBatteryReader::pluggedIn(70)
                                             : ScriptedBatteryReader::onBattery(70));
        }
        // Later reads (settle re-ticks) see what the last re-read saw.
        bool back = c.reReadsPluggedIn.back();
        reader->current =
            back ? ScriptedBatteryReader::pluggedIn(70) : ScriptedBatteryReader::onBattery(70);
        log.clear();
        run(engine->tick());
        // Covers the longest case, four pauses of 0.5 s.
        executor.advance(2.0);

        std::vector<double> reReads;
        // Index 0 is the tick's own read, so the re-reads start at 1. The second bound cuts off
        // reads by settle re-ticks, which may follow within the same two seconds.
        for (std::size_t i = 1;
             i < reader->readTimes.size() && reReads.size() < c.reReadsPluggedIn.size(); ++i) {
            reReads.push_back(reader->readTimes[i] - t0);
        }
        EXPECT_EQ(reReads, c.expectedReReadTimes);
        EXPECT_TRUE(
            log.contains(std::string("unplugged reading during discharge: ") + c.expectedLog));
        EXPECT_EQ(engine->snapshot().get()->isPluggedIn, back);
        EXPECT_TRUE(log.contains(back ? "plugged in at 70%" : "unplugged at 70%"));
    }
}

// Cancelling shortens the pauses but does not abort the tick: the remaining re-reads still take
// place and the unplugging is still confirmed.
TEST_F(EngineTest, ACancelledTaskReReadsWithoutPausing) {
    makeEngine(ChargeSettings{}, inMode(ChargeMode::discharge(50)));
    enableControl();
    tick();
    executor.advance(6.0);
    reader->readTimes.clear();
    // Five readings are one for the tick itself and four for the re-reads.
    for (int i = 0; i < 5; ++i) reader->queued.push_back(ScriptedBatteryReader::onBattery(70));
    auto handle = platform::async::spawn(executor, engine->tick());
    // Runs the task up to its first pause, so that the cancellation arrives while it is waiting.
    executor.runReady();
    handle.cancel();
    executor.runReady();
    // The clock does not move between the spawn and this check, so five equal times show that no
    // re-read waited for its half second.
    EXPECT_EQ(reader->readTimes, (std::vector<double>(5, reader->readTimes.front())));
    EXPECT_TRUE(log.contains("unplugged reading during discharge: confirmed"));
}

TEST_F(EngineTest, AFailedReReadEndsTheTickLikeAFailedRead) {
    makeEngine(ChargeSettings{}, inMode(ChargeMode::discharge(50)));
    enableControl();
    tick();
    executor.advance(6.0);
    auto decided = engine->decision().get();
    int before = snapshots;
    // The queue takes errors as well as readings: the tick's own read succeeds without a cable,
    // then the first re-read, half a second later, fails.
    reader->queued = {ScriptedBatteryReader::onBattery(70), std::string("noBattery")};
    tick();
    executor.advance(0.5);
    EXPECT_EQ(engine->lastError().get(),
              std::optional<std::string>("Could not read the battery: noBattery"));
    EXPECT_EQ(engine->decision().get(), decided);
    // The unconfirmed battery reading must not reach the callback when the re-read that should
    // have settled it fails.
    EXPECT_EQ(snapshots, before);
}

// Stall watch: charging is wanted, the battery is plugged in and not full, but does not charge.
TEST_F(EngineTest, AStalledTopUpEndsAfterMoreThan1200Seconds) {
    // At 90% the battery is above the limit of 80%, so only the top-up wants it to charge. This
    // reading is plugged in but not charging, which starts the stall count with the command at 0
    // s.
    reader->current = ScriptedBatteryReader::pluggedIn(90);
    run(engine->startTopUp());
    EXPECT_EQ(engine->stallSince(), at(0));

    executor.advance(1200.0);
    tick();
    EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::TopUp>())
        << "1200 s exactly is not yet a stall";

    executor.advance(1.0);
    tick();
    EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::Normal>());
    ASSERT_FALSE(eventBatches.empty());
    EXPECT_EQ(eventBatches.back().back(), ChargeEvent::chargingStalled());
    EXPECT_EQ(engine->decision().get()->status, Status::holding(80))
        << "decided again in normal mode";
    // Normal mode at 90% holds instead of charging, so the stall condition no longer applies and
    // its start time is dropped.
    EXPECT_FALSE(engine->stallSince());
}

// The count restarts at 1001 s, after charging was seen at 1000 s. The last tick at 2101 s is
// therefore 1100 s into the new stall, below the 1200 s bound, though far beyond it when counted
// from the start.
TEST_F(EngineTest, ChargingResumingRestartsTheStallCount) {
    reader->current = ScriptedBatteryReader::pluggedIn(90);
    run(engine->startTopUp());
    executor.advance(1000.0);
    reader->current.isCharging = true;
    tick();
    EXPECT_FALSE(engine->stallSince());
    reader->current.isCharging = false;
    executor.advance(1.0);
    tick();
    executor.advance(1100.0);
    tick();
    EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::TopUp>());
}

// Outside a full-charge mode there is no mode to end, so a stall only withdraws the sleep block
// that was meant to last until the limit. Otherwise a Mac that does not charge would be kept awake
// for a limit it does not reach.
TEST_F(EngineTest, AStallInNormalModeStopsKeepingTheMacAwakeUntilTheConditionEnds) {
    ChargeSettings settings;
    settings.disableSleepUntilLimit = true;
    makeEngine(settings, ControllerState{});
    enableControl();
    reader->current = ScriptedBatteryReader::pluggedIn(60);
    tick();
    EXPECT_EQ(engine->applied().sleepDisabled, std::optional<bool>(true));

    executor.advance(1201.0);
    hardware->take();
    tick();
    EXPECT_TRUE(engine->awakeSuppressed());
    EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::Normal>());
    EXPECT_TRUE(eventBatches.empty()) << "no stall event outside a full-charge mode";
    EXPECT_EQ(engine->applied().sleepDisabled, std::optional<bool>(false));

    // The keep-awake of the sleep controller still holds, suppressed or not.
    engine->externalKeepAwake = true;
    tick();
    EXPECT_EQ(engine->applied().sleepDisabled, std::optional<bool>(true));
    engine->externalKeepAwake = false;

    // Without a cable the stall condition is over, which lifts the suppression. Charging need not
    // have resumed first.
    reader->current = ScriptedBatteryReader::onBattery(60);
    tick();
    EXPECT_FALSE(engine->awakeSuppressed());
}

}  // namespace
}  // namespace tw::core::testing
