/*
 * Checks what the charge engine sends to the hardware, in which order, and when it sends it again.
 * A test scripts a battery reading, advances virtual time and runs a tick, then compares the calls
 * taken from the recording hardware with a list. Taking them empties the record, so a comparison
 * covers only what came since the last one. The tests cover the step order, failures, heartbeats,
 * ticks that interleave over slow answers, macOS charging against the engine, settle re-ticks, and
 * what makes the engine distrust the values it believes it sent.
 */
#include <algorithm>
#include <functional>

#include "EngineFixture.hpp"

namespace tw::core::testing {
namespace {

using shared::MagSafeLEDMode;

ChargeSettings distinctLights() {
    ChargeSettings settings;
    settings.dischargingLight = MagSafeLEDMode::orangeBlink;  // tell every light apart
    return settings;
}

// The rows run on one engine and build on each other: a row expects the difference to the state
// the rows before it left. The heartbeat has its own interval, so it appears at 0, 30 and 60 s and
// not at 10, 20, 40 or 50 s.
TEST_F(EngineTest, SendsOnlyWhatDiffersInTheFixedOrderAndEverythingAfterSixtySeconds) {
    makeEngine(distinctLights(), ControllerState{});
    enableControl();
    engine->hardwareLimitSupported = true;
    // No settle re-ticks: they could run during the jumps between the rows and add calls to the
    // next row's list.
    engine->settleTicks = {};
    reader->current = ScriptedBatteryReader::pluggedIn(70);

    struct Step {
        double at;
        const char* what;
        std::function<platform::async::Task<void>()> action;
        int percent;
        std::vector<Call> expected;
    };
    auto tickNow = [this] { return engine->tick(); };
    const std::vector<Step> steps = {
        {0,
         "first tick sends everything",
         tickNow,
         70,
         {{"adapterOff", "false"},
          {"inhibit", "false"},
          {"noSleep", "false"},
          {"led", "orange"},
          {"firmwareLimit", "80"},
          {"heartbeat", ""}}},
        {10,
         "limit reached: inhibit, holding light",
         tickNow,
         80,
         {{"inhibit", "true"}, {"led", "green"}}},
        {20,
         "discharge: the adapter goes off after the (unchanged) inhibit",
         [this] { return engine->startDischarge(50); },
         80,
         {{"adapterOff", "true"}, {"led", "orangeBlink"}}},
        {30,
         "back to holding: the adapter comes on first; heartbeat due",
         [this] { return engine->stopSpecialMode(); },
         80,
         {{"adapterOff", "false"}, {"led", "green"}, {"heartbeat", ""}}},
        {40,
         "top-up: charging allowed, firmware limit 100",
         [this] { return engine->startTopUp(); },
         80,
         {{"inhibit", "false"}, {"led", "orange"}, {"firmwareLimit", "100"}}},
        {50, "nothing changed: nothing sent", tickNow, 80, {}},
        {60,
         "sixty seconds after the last full send: everything again",
         tickNow,
         80,
         {{"adapterOff", "false"},
          {"inhibit", "false"},
          {"noSleep", "false"},
          {"led", "orange"},
          {"firmwareLimit", "100"},
          {"heartbeat", ""}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        executor.advance(step.at - executor.elapsed());
        reader->current.percent = step.percent;
        // A plugged-in battery that is allowed to charge but doesn't for five seconds gets the
        // inhibit switch sent again, which could spoil the empty row at 50 s.
        reader->current.isCharging = step.at >= 40;  // the top-up charges
        log.clear();
        run(step.action());
        EXPECT_EQ(hardware->take(), step.expected);
        if (step.at == 60) {
            EXPECT_TRUE(log.messages("engine").empty())
                << "a forced re-send of unchanged values logs nothing";
            EXPECT_EQ(engine->lastFullAssert(), at(60));
        }
    }
    // Applied starts with the charging switch and has the adapter second, the other way round from
    // the calls above; then come light, sleep and firmware limit.
    EXPECT_EQ(engine->applied(),
              (ChargeEngine::Applied{false, false, MagSafeLEDMode::orange, false, 100}));
}

// With the limit raised from 10 to 20, the reader's default level is above it, so the first tick
// inhibits charging and the light is green. A value that goes from unset to set counts as a change
// and gets a line; the heartbeat, which has no value, gets none.
TEST_F(EngineTest, EveryChangedValueIsLoggedWithItsSubject) {
    ChargeSettings settings;
    settings.chargeLimit = 10;  // used as 20
    makeEngine(settings, ControllerState{});
    enableControl();
    engine->hardwareLimitSupported = true;
    tick();
    EXPECT_EQ(log.messages("engine"),
              (std::vector<std::string>{"adapter disabled → false", "charging inhibited → true",
                                        "sleep disabled → false", "MagSafe light → green",
                                        "firmware limit → 20"}));
}

// inhibit fails in the very first send. The steps after it still run, its own value stays unset,
// and the full send isn't marked as done, so the tick at 5 s sends all four values again,
// including the three that had succeeded. Only the heartbeat is missing there, because the one at
// 0 s succeeded and is just 5 s old.
TEST_F(EngineTest, AFailedSendUnsetsItsValueKeepsGoingAndIsRepeatedWithoutAFullReSend) {
    enableControl();
    hardware->failures["inhibit"] = "Could not write the SMC key CH0B.";
    tick();
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"adapterOff", "false"},
                                                   {"inhibit", "false"},
                                                   {"noSleep", "false"},
                                                   {"led", "orange"},
                                                   {"heartbeat", ""}}));
    EXPECT_EQ(engine->lastError().get(),
              std::optional<std::string>("Could not write the SMC key CH0B."));
    EXPECT_FALSE(engine->applied().chargingInhibited.has_value());
    EXPECT_FALSE(engine->lastFullAssert().has_value()) << "a failed forced step is forced again";

    hardware->failures.clear();
    executor.advance(5.0);
    tick();
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"adapterOff", "false"},
                                                   {"inhibit", "false"},
                                                   {"noSleep", "false"},
                                                   {"led", "orange"}}));
    EXPECT_EQ(engine->lastFullAssert(), at(5.0));
    EXPECT_FALSE(engine->lastError().get().has_value());

    // Later failures of a step list overwrite earlier ones.
    executor.advance(60.0);
    // At 65 s the full send is due again, sixty seconds after the one at 5 s. Both failures belong
    // to it, adapterOff first and led later, so the last error is the light's. The time of the
    // last full send stays at 5 s instead of being cleared.
    hardware->failures = {{"adapterOff", "first"}, {"led", "second"}};
    tick();
    EXPECT_EQ(engine->lastError().get(), std::optional<std::string>("second"));
    EXPECT_EQ(engine->lastFullAssert(), at(5.0));
}

TEST_F(EngineTest, AnOperationThatFailsAsItIsCalledIsHandledLikeAnyOtherFailure) {
    // Some implementations refuse before they start any work (no connection to the helper, say);
    // the step list must treat that like a failed answer and go on.
    struct Case {
        const char* op;
        bool reported;  // part of the step list, so it shows as the last error
        // The heartbeat has no field in Applied, so its case simply returns true; its failure
        // shows in lastHeartbeat staying empty.
        std::function<bool(const ChargeEngine::Applied&)> unset;
    };
    const Case cases[] = {
        {"adapterOff", true, [](const ChargeEngine::Applied& a) { return !a.adapterDisabled; }},
        {"inhibit", true, [](const ChargeEngine::Applied& a) { return !a.chargingInhibited; }},
        {"noSleep", true, [](const ChargeEngine::Applied& a) { return !a.sleepDisabled; }},
        {"led", true, [](const ChargeEngine::Applied& a) { return !a.led; }},
        {"firmwareLimit", true, [](const ChargeEngine::Applied& a) { return !a.hardwareLimit; }},
        {"heartbeat", false, [](const ChargeEngine::Applied&) { return true; }},
    };
    const std::vector<Call> everything = {{"adapterOff", "false"}, {"inhibit", "false"},
                                          {"noSleep", "false"},    {"led", "orange"},
                                          {"firmwareLimit", "80"}, {"heartbeat", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        // A new engine has nothing applied, so its first tick sends everything and the failing
        // call is sure to be part of it.
        makeEngine(ChargeSettings{}, ControllerState{});
        enableControl();
        engine->hardwareLimitSupported = true;
        // Unlike failures, which fails the answer, this fails the call itself. The call is
        // recorded all the same, so the full list is expected in each case.
        hardware->failuresOnCall[c.op] = "The helper is not running.";
        tick();
        EXPECT_EQ(hardware->take(), everything) << "the later steps still run";
        EXPECT_TRUE(c.unset(engine->applied()));
        if (c.reported) {
            EXPECT_EQ(engine->lastError().get(),
                      std::optional<std::string>("The helper is not running."));
            EXPECT_FALSE(engine->lastFullAssert().has_value());
        } else {
            EXPECT_FALSE(engine->lastError().get().has_value());
            EXPECT_FALSE(engine->lastHeartbeat().has_value());
        }
    }

    // The light re-assertion and the preparation for sleep ignore such a failure too.
    ChargeSettings sleepy;
    sleepy.stopChargingWhenSleeping = true;
    makeEngine(sleepy, ControllerState{});
    enableControl();
    tick();
    hardware->take();
    // Set after the first tick, when the values are already applied, so the failures hit only the
    // two sends that follow. The light byte 2 below doesn't match orange, which is 4, and that
    // brings out the first of them.
    hardware->failuresOnCall = {{"led", "The helper is not running."},
                                {"inhibit", "The helper is not running."}};
    reader->check = ConnectorCheck{true, 2};
    executor.advance(1.0);
    tick();
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"led", "orange"}}));
    // These two paths leave the applied value as it was instead of unsetting it: the light stays
    // orange here, and inhibited stays false further down although true was tried.
    EXPECT_EQ(engine->applied().led, std::optional<MagSafeLEDMode>(MagSafeLEDMode::orange));
    run(engine->prepareForSleep());
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"inhibit", "true"}}));
    EXPECT_EQ(engine->applied().chargingInhibited, std::optional<bool>(false));
}

TEST_F(EngineTest, HeartbeatOnTheFirstStepThenThirtySecondsAfterTheLastSuccessfulOne) {
    struct Beat {
        double at;
        bool controlOn;
        bool fails;
        bool expectSent;
    };
    // A heartbeat is due thirty seconds or more after the last success. The first goes at 1 s, so
    // 30.9 s is 29.9 s later and too early, while 31 s is due. That one fails and doesn't count,
    // so the tick at 32 s tries again and the interval restarts there: 61.9 s is too early, 62 s
    // is due.
    const Beat beats[] = {
        {0, false, false, false},  // never while hardware control is off
        {1, true, false, true},   {20, true, false, false},   {30.9, true, false, false},
        {31, true, true, true},  // due, but fails: retried by the next tick
        {32, true, false, true},  {61.9, true, false, false}, {62, true, false, true},
    };
    reader->current = ScriptedBatteryReader::pluggedIn(70, true);  // charging to the limit
    for (const auto& beat : beats) {
        SCOPED_TRACE(beat.at);
        executor.advance(beat.at - executor.elapsed());
        engine->controlEnabled = beat.controlOn;
        if (beat.fails) hardware->failures["heartbeat"] = "The helper did not answer in time.";
        tick();
        hardware->failures.clear();
        auto calls = hardware->take();
        // Only heartbeats are counted. At 61.9 s the sixty-second full send has come due as well,
        // yet no heartbeat is expected: a full send doesn't bring one along before its own
        // interval is over.
        bool sent = std::count(calls.begin(), calls.end(), Call{"heartbeat", ""}) == 1;
        EXPECT_EQ(sent, beat.expectSent);
        if (beat.fails) {
            EXPECT_EQ(engine->lastHeartbeat(), at(1)) << "a failed heartbeat changes nothing";
            EXPECT_FALSE(engine->lastError().get().has_value()) << "nor is it reported";
        }
    }
}

TEST_F(EngineTest, HardwareOptionsDecideWhichOperationsExist) {
    struct Case {
        const char* name;
        bool led;       // the Mac has a MagSafe light
        bool firmware;  // the Mac has a firmware charge limit
        ControllerState state = {};
        int limit;
        std::vector<Call> expected;
    };
    // The first two steps swap places with the direction of the adapter. When it is to be on, it
    // goes first; when it is to go off, as in the calibration row, charging is inhibited before
    // it. The firmware limit follows the mode as well as the setting: 10 is raised to 20, a top-up
    // uses 100, and the calibration's last step uses the configured 60.
    const Case cases[] = {
        {.name = "no MagSafe light",
         .led = false,
         .firmware = false,
         .limit = 80,
         .expected = {{"adapterOff", "false"},
                      {"inhibit", "false"},
                      {"noSleep", "false"},
                      {"heartbeat", ""}}},
        {.name = "firmware limit, clamped",
         .led = false,
         .firmware = true,
         .limit = 10,
         .expected = {{"adapterOff", "false"},
                      {"inhibit", "true"},
                      {"noSleep", "false"},
                      {"firmwareLimit", "20"},
                      {"heartbeat", ""}}},
        {.name = "firmware limit of a top-up",
         .led = false,
         .firmware = true,
         .state = inMode(ChargeMode::topUp()),
         .limit = 80,
         .expected = {{"adapterOff", "false"},
                      {"inhibit", "false"},
                      {"noSleep", "false"},
                      {"firmwareLimit", "100"},
                      {"heartbeat", ""}}},
        {.name = "firmware limit of the calibration's last step",
         .led = false,
         .firmware = true,
         .state = inMode(ChargeMode::calibration(CalibrationPhase::returnToLimit())),
         .limit = 60,
         .expected = {{"inhibit", "true"},
                      {"adapterOff", "true"},
                      {"noSleep", "true"},
                      {"firmwareLimit", "60"},
                      {"heartbeat", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargeSettings settings;
        settings.chargeLimit = c.limit;
        makeEngine(settings, c.state);
        enableControl();
        engine->ledSupported = c.led;
        engine->hardwareLimitSupported = c.firmware;
        reader->check = ConnectorCheck{true, 4};  // a light byte that differs from any decision's
        tick();
        EXPECT_EQ(hardware->take(), c.expected);
    }
}

TEST_F(EngineTest, TheLightIsPutBackWhenTheConnectorShowsAnotherOne) {
    enableControl();
    tick();  // charging: orange (4)
    hardware->take();

    struct Case {
        const char* name;
        std::optional<ConnectorCheck> check;
        bool pluggedIn;
        bool sent;
    };
    // Only a plugged-in Mac whose light byte is something other than 4 gets the light sent again.
    // Without a byte or a check there is nothing to compare, and on battery a mismatch is ignored.
    const Case cases[] = {
        {"same light", ConnectorCheck{true, 4}, true, false},
        {"another light", ConnectorCheck{true, 2}, true, true},
        {"no light byte", ConnectorCheck{true, std::nullopt}, true, false},
        {"no check", std::nullopt, true, false},
        {"on battery", ConnectorCheck{true, 2}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        executor.advance(1.0);
        reader->current.isPluggedIn = c.pluggedIn;
        reader->check = c.check;
        log.clear();
        tick();
        auto calls = hardware->take();
        bool sent = std::count(calls.begin(), calls.end(), Call{"led", "orange"}) == 1;
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(log.contains("MagSafe light was 2 instead of 4; putting it back"), c.sent);
        // Plugs in again and ticks once more, so the next case starts from the same state;
        // whatever this tick sends is dropped.
        reader->current.isPluggedIn = true;
        tick();
        hardware->take();
    }

    // A failed re-assertion is ignored.
    hardware->failures["led"] = "nope";
    reader->check = ConnectorCheck{true, 2};
    executor.advance(1.0);
    tick();
    EXPECT_FALSE(engine->lastError().get().has_value());
}

TEST_F(EngineTest, TwoTicksInterleaveAcrossSlowHardwareWithoutLosingAResult) {
    enableControl();
    tick();  // everything sent once, at t = 0
    hardware->take();
    // From here on calls wait in pending until the test resolves or rejects them by index.
    // Answered entries stay in the list, so the indices stay valid and the size counts the calls
    // made since.
    hardware->holding = true;

    executor.advance(1.0);
    reader->current =
        ScriptedBatteryReader::pluggedIn(85);  // hold at the limit: inhibit, green light
    tick();                                    // tick A
    // A value counts as applied only once its answer is in. B therefore still sees charging as not
    // inhibited and sends the same call as A.
    tick();                                    // tick B, while A waits
    ASSERT_EQ(hardware->pending.size(), 2u);
    EXPECT_EQ(hardware->pending[0].call, (Call{"inhibit", "true"}));
    EXPECT_EQ(hardware->pending[1].call, (Call{"inhibit", "true"}));

    // B's answer arrives first and is recorded at once, while A still waits.
    hardware->resolve(1);
    executor.runReady();
    EXPECT_EQ(engine->applied().chargingInhibited, std::optional<bool>(true));
    ASSERT_EQ(hardware->pending.size(), 3u);
    EXPECT_EQ(hardware->pending[2].call, (Call{"led", "green"}));

    // A's late answer is recorded as well; A goes on and finds the light still unsent.
    hardware->resolve(0);
    executor.runReady();
    ASSERT_EQ(hardware->pending.size(), 4u);
    EXPECT_EQ(hardware->pending[3].call, (Call{"led", "green"}));

    hardware->resolve(3);
    executor.runReady();
    EXPECT_EQ(engine->applied().led, std::optional<MagSafeLEDMode>(MagSafeLEDMode::green));
    hardware->resolve(2);
    executor.runReady();

    EXPECT_EQ(hardware->pending.size(), 4u) << "nothing else was missing";
    EXPECT_EQ(engine->applied(),
              (ChargeEngine::Applied{true, false, MagSafeLEDMode::green, false, std::nullopt}));
    EXPECT_FALSE(engine->lastError().get().has_value());
    auto lines = log.messages("engine");
    // Two answers brought the same value, but only the first changed it, so there is one line for
    // it. The same goes for the light.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "charging inhibited → true"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "MagSafe light → green"), 1);
}

// The helper reset while a step waited for it (quitting, a conflicting application): the rest of
// the list would undo the reset.
TEST_F(EngineTest, ControlWithdrawnWhileAStepWaitsSendsNothingMore) {
    enableControl();
    hardware->holding = true;
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    tick();
    ASSERT_EQ(hardware->pending.size(), 1u);
    EXPECT_EQ(hardware->pending[0].call, (Call{"adapterOff", "false"}));
    // The engine has to look at controlEnabled again after the wait, not just at the start of the
    // tick; otherwise the resolved answer would let it go on with inhibit, noSleep, led and the
    // heartbeat.
    engine->controlEnabled = false;
    hardware->resolve(0);
    executor.runReady();
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"adapterOff", "false"}}));
    // The answer that was already on its way is still recorded, as the second field; the four
    // others stay unset.
    EXPECT_EQ(engine->applied(), (ChargeEngine::Applied{std::nullopt, false, std::nullopt,
                                                        std::nullopt, std::nullopt}));
    EXPECT_FALSE(engine->lastFullAssert().has_value()) << "what was left out counts as not sent";
    EXPECT_FALSE(engine->lastHeartbeat().has_value());
}

TEST_F(EngineTest, ALateFailureOfAnInterleavedTickUnsetsTheValueAndTheNextTickSendsItAgain) {
    enableControl();
    tick();
    hardware->take();
    hardware->holding = true;

    executor.advance(1.0);
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    tick();  // A: inhibit(true), waiting
    tick();  // B: the same, waiting as well
    ASSERT_EQ(hardware->pending.size(), 2u);

    hardware->resolve(1);
    executor.runReady();
    EXPECT_EQ(engine->applied().chargingInhibited, std::optional<bool>(true));
    // Answers are recorded in the order they arrive, not in the order of the calls. B's success
    // had set the value, and A's failure, though its call was made first, unsets it, so the engine
    // no longer relies on a value that got two contrary answers.
    hardware->reject(0, "The helper did not answer in time.");
    executor.runReady();
    EXPECT_FALSE(engine->applied().chargingInhibited.has_value()) << "the failure arrived last";
    EXPECT_EQ(engine->lastError().get(),
              std::optional<std::string>("The helper did not answer in time."));
    // A resolved call can let a tick send its next one, so the size is read anew on every pass
    // until both ticks have run out of steps.
    for (std::size_t i = 2; i < hardware->pending.size(); ++i) {
        hardware->resolve(i);
        executor.runReady();
    }

    hardware->holding = false;
    hardware->take();
    executor.advance(1.0);
    tick();
    // This failure was in an ordinary step, not in a full send, so only the unset value goes
    // again. After a failure in the first, forced send all four values are repeated.
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"inhibit", "true"}}));
    EXPECT_EQ(engine->applied().chargingInhibited, std::optional<bool>(true));
    EXPECT_FALSE(engine->lastError().get().has_value());
}

TEST_F(EngineTest, MacOSOverrideIsFlaggedAfter180SecondsOfChargingWhileInhibited) {
    struct Case {
        const char* name;
        AfterMacOSCalibration after;
        int endPercent;
        std::optional<ChargeMode> expectedMode;
    };
    // What follows when macOS stops charging depends on the setting and on the level reached. At
    // 100 % the first case discharges to the default limit of 80; at 98 % the same setting leaves
    // the mode normal, because the level is below 99.
    const Case cases[] = {
        {"full: discharge back to the limit", AfterMacOSCalibration::dischargeToLimit, 100,
         ChargeMode::discharge(80)},
        {"do nothing", AfterMacOSCalibration::doNothing, 100, std::nullopt},
        {"below 99", AfterMacOSCalibration::dischargeToLimit, 98, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChargeSettings settings;
        settings.afterMacOSCalibration = c.after;
        makeEngine(settings, ControllerState{});
        enableControl();
        engine->settleTicks = {};
        reader->current = ScriptedBatteryReader::pluggedIn(85);
        tick();
        ASSERT_EQ(engine->applied().chargingInhibited, std::optional<bool>(true));

        const double t0 = executor.elapsed();
        reader->current.isCharging = true;  // macOS charges although we inhibit
        tick();
        EXPECT_EQ(engine->chargingWhileInhibitedSince(), executor.now());
        // 179 s is still too short. One more second makes the stretch exactly 180 s and raises the
        // flag, so the bound itself counts.
        executor.advance(179.0);
        tick();
        EXPECT_FALSE(engine->macOSOverrideActive().get());
        executor.advance(1.0);
        tick();
        EXPECT_DOUBLE_EQ(executor.elapsed() - t0, 180.0);
        EXPECT_TRUE(engine->macOSOverrideActive().get());

        // Drops the states saved so far, so that a non-empty list below proves that the end of the
        // override saved the new mode.
        savedStates.clear();
        reader->current = ScriptedBatteryReader::pluggedIn(c.endPercent);  // the charging stops
        executor.advance(10.0);
        tick();
        EXPECT_FALSE(engine->macOSOverrideActive().get());
        EXPECT_FALSE(engine->chargingWhileInhibitedSince().has_value());
        if (c.expectedMode) {
            EXPECT_EQ(engine->state().get().mode, *c.expectedMode);
            ASSERT_FALSE(savedStates.empty());
            EXPECT_EQ(savedStates.back().mode, *c.expectedMode);
        } else {
            EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::Normal>());
        }
    }
}

TEST_F(EngineTest, TheOverrideFlagIsAssignedOnEveryTickWhileMacOSKeepsCharging) {
    enableControl();
    engine->settleTicks = {};
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    tick();
    std::vector<bool> published;
    // Subscribing doesn't deliver the present value: the list below starts with true, without a
    // false before it. The first charging tick publishes nothing either, as the flag is still
    // down.
    auto seen = engine->macOSOverrideActive().subscribe(
        [&](const bool& active) { published.push_back(active); });

    reader->current.isCharging = true;
    tick();
    executor.advance(180.0);
    tick();
    executor.advance(30.0);
    tick();  // still charging: the views hear it again, like every other published value of a tick
    EXPECT_EQ(published, (std::vector<bool>{true, true}));

    reader->current.isCharging = false;
    executor.advance(30.0);
    tick();
    tick();  // an inactive flag is left alone
    EXPECT_EQ(published, (std::vector<bool>{true, true, false}));
}

// Settle re-ticks count from the tick that saw the change, by default 1, 2.5 and 5 s after it.
// Unplugging at 10 s plans 11, 12.5 and 15; plugging in at 12 s cancels what is left, so 12.5 and
// 15 are missing from the read times. The first tick at 0 s starts no series, and neither do the
// re-ticks that find nothing new.
TEST_F(EngineTest, SettleReTicksFollowAChangeAndANewSeriesReplacesThePendingOne) {
    reader->current = ScriptedBatteryReader::pluggedIn(70);
    tick();  // t = 0
    executor.advance(10.0);
    reader->current = ScriptedBatteryReader::onBattery(70);
    tick();  // unplugged at t = 10: settle re-ticks at 11, 12.5, 15
    EXPECT_TRUE(log.contains("unplugged at 70%"));
    EXPECT_TRUE(engine->settleTask().valid());

    executor.advance(2.0);
    reader->current = ScriptedBatteryReader::pluggedIn(70);
    tick();  // plugged in at t = 12: a new series at 13, 14.5, 17 replaces the rest
    executor.advance(20.0);
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 10, 11, 12, 13, 14.5, 17}));
    EXPECT_TRUE(engine->settleTask().isDone());
}

TEST_F(EngineTest, APowerSourceChangeTicksAndSettlesEvenWhenNothingChanged) {
    // Each number is an offset from the start of the series, not a gap after the one before: both
    // 0.5 entries tick at 0.5 s, and the last one ticks at 2.0 s, not at 3.0 s.
    engine->settleTicks = {0.5, 0.5, 2.0};
    tick();
    run(engine->powerSourceChanged());
    EXPECT_FALSE(log.contains("macOS power source changed")) << "nothing changed";
    executor.advance(10.0);
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 0, 0.5, 0.5, 2.0}));

    engine->settleTicks = {};
    run(engine->powerSourceChanged());
    executor.advance(10.0);
    // The five reads from before, plus the one tick that a notification runs at once.
    EXPECT_EQ(reader->readTimes.size(), 6u) << "an empty series never ticks";
}

// macOS notifies of every new level too; the log has a line only where the source or what it
// does changed since the last notification.
TEST_F(EngineTest, APowerSourceNotificationIsLoggedOnlyForARealChange) {
    engine->settleTicks = {};
    auto lines = [&] {
        auto messages = log.messages("engine");
        return std::count(messages.begin(), messages.end(), "macOS power source changed");
    };
    struct Step {
        const char* what;
        BatterySnapshot reading;
        // A running total, since the log isn't cleared between the steps: a row adds a line where
        // its number is one higher than that of the row before.
        long lines;
    };
    const Step steps[] = {
        {"a new level on the adapter", ScriptedBatteryReader::pluggedIn(71), 0},
        {"charging starts", ScriptedBatteryReader::pluggedIn(71, true), 1},
        {"a new level while charging", ScriptedBatteryReader::pluggedIn(72, true), 1},
        {"unplugged", ScriptedBatteryReader::onBattery(72), 2},
        {"a new level on battery", ScriptedBatteryReader::onBattery(71), 2},
        {"the same again", ScriptedBatteryReader::onBattery(71), 2},
        {"plugged in", ScriptedBatteryReader::pluggedIn(71), 3},
    };
    reader->current = ScriptedBatteryReader::pluggedIn(70);
    tick();
    for (const auto& step : steps) {
        reader->current = step.reading;
        run(engine->powerSourceChanged());
        EXPECT_EQ(lines(), step.lines) << step.what;
    }
}

// What the engine believes it sent stops being true when the Mac's date goes back (a Mac that
// started again, a date set by hand) or another helper answers: everything is sent again.
constexpr double kThreeDays = 3 * 86400.0;
// The calls for 85 % with the default limit of 80. There is no firmwareLimit entry because the
// tests that use this list don't turn hardwareLimitSupported on.
const std::vector<Call> kEverythingWhileHolding = {{"adapterOff", "false"},
                                                   {"inhibit", "true"},
                                                   {"noSleep", "false"},
                                                   {"led", "green"},
                                                   {"heartbeat", ""}};

TEST_F(EngineTest, AClockSetBackDaysWhileHoldingSendsEverythingAndAHeartbeatWithinOneLoop) {
    enableControl();
    engine->settleTicks = {};
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    engine->start();
    executor.runReady();
    executor.advance(45.0);  // the loop's ticks at 0 and 30 s
    ASSERT_EQ(engine->applied().chargingInhibited, std::optional<bool>(true));
    hardware->take();

    // Moves the date but not the executor's elapsed time, so the loop keeps its rhythm. By the new
    // date the last send lies almost three days ahead; by plain subtraction no full send and no
    // heartbeat would come due until the date had caught up.
    executor.shiftDate(-kThreeDays);
    executor.advance(30.0);  // the loop's tick at 60 s, three days earlier by the Mac's date
    EXPECT_EQ(hardware->take(), kEverythingWhileHolding);
    EXPECT_TRUE(log.contains("sending everything again: the Mac's clock went back"));
    EXPECT_EQ(engine->lastFullAssert(), addSeconds(at(60), -kThreeDays));

    // From there the usual rhythm, counted on the new date.
    executor.advance(30.0);
    // The intervals restart with the send at 60 s. The loop's tick at 90 s is thirty seconds on
    // and brings the heartbeat alone; the one at 120 s is sixty seconds on and brings everything,
    // with the heartbeat due again as well.
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"heartbeat", ""}}));
    executor.advance(30.0);
    EXPECT_EQ(hardware->take(), kEverythingWhileHolding);
}

TEST_F(EngineTest, ANewHelperConnectionSendsEverythingAgain) {
    enableControl();
    engine->settleTicks = {};
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    tick();
    EXPECT_EQ(hardware->take(), kEverythingWhileHolding);
    executor.advance(5.0);
    tick();
    EXPECT_TRUE(hardware->take().empty());

    ++hardware->generation;  // the helper started again; the client connected to the new one
    executor.advance(5.0);
    tick();
    // The last full send and the last heartbeat are only ten seconds old, so neither interval is
    // over; the new generation alone brings everything out.
    EXPECT_EQ(hardware->take(), kEverythingWhileHolding);
    EXPECT_TRUE(log.contains("sending everything again: the helper connection is new"));
    executor.advance(5.0);
    tick();
    EXPECT_TRUE(hardware->take().empty()) << "once per connection";
}

TEST_F(EngineTest, AConnectionMadeDuringAStepSendsEverythingAgainAtTheFirstSettleReTick) {
    enableControl();
    engine->settleTicks = {1.0};
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    tick();
    executor.advance(2.0);
    hardware->take();

    // The connection broke while idle; the full send at 60 s makes a new one with its first call,
    // so what that step sent before went nowhere.
    executor.advance(58.0);
    // The generation changes while the tick is already sending. The reading is the same as before,
    // so it is the new connection that starts the settle series, and its re-tick at 61 s repeats
    // the whole list.
    hardware->reconnectOnNextCall = true;
    tick();
    EXPECT_EQ(hardware->take(), kEverythingWhileHolding);
    EXPECT_EQ(hardware->generation, 1u);
    executor.advance(1.0);
    EXPECT_EQ(hardware->take(), kEverythingWhileHolding);
    // The engine's loop isn't started in this test, so during this minute only a further settle
    // series could tick and send.
    executor.advance(60.0);
    EXPECT_TRUE(hardware->take().empty()) << "no further settle re-ticks";
}

TEST_F(EngineTest, ChargingWhileTheSwitchIsBelievedInhibitedSendsItAgainAndSettles) {
    enableControl();
    engine->settleTicks = {1.0, 2.0};
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    tick();
    executor.advance(5.0);
    hardware->take();

    // The helper put charging back behind the engine's back: the battery charges at 85 %.
    reader->current.isCharging = true;
    tick();
    // The switch is already believed to be on, so comparing values alone would send nothing; the
    // charging battery is what brings it out again. The decision stays at holding, since what the
    // engine wants hasn't changed.
    EXPECT_EQ(hardware->take(), (std::vector<Call>{{"inhibit", "true"}}));
    EXPECT_TRUE(log.contains("charging although inhibited; sending it again"));
    EXPECT_EQ(engine->decision().get()->status, ChargeStatus::holding(80));

    // The switch holds again: the settle re-ticks see it and send nothing more.
    reader->current.isCharging = false;
    executor.advance(1.0);
    EXPECT_FALSE(engine->chargingWhileInhibitedSince().has_value());
    executor.advance(4.0);
    EXPECT_TRUE(hardware->take().empty());

    // macOS charging on purpose: the switch goes again on every tick, the settle re-ticks follow
    // only the first.
    reader->current.isCharging = true;
    tick();
    // The ticks at 10, 11 and 12 s send once each, which makes the three calls. If a re-tick that
    // still finds the battery charging started a new series, the ticks would go on until 20 s.
    executor.advance(10.0);
    EXPECT_EQ(hardware->take(),
              (std::vector<Call>{{"inhibit", "true"}, {"inhibit", "true"}, {"inhibit", "true"}}));
    EXPECT_EQ(reader->readTimes, (std::vector<double>{0, 5, 6, 7, 10, 11, 12}));
}

// The battery's snapshot is the truth about the switches: one found elsewhere than the engine left
// it (a helper that was reset, another program) is sent again, and the views are not told the
// battery is held while the adapter is off.
TEST_F(EngineTest, ASwitchTheSnapshotShowsOffIsSentAgainAndNotShownAsHeld) {
    enableControl();
    engine->settleTicks = {};
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    tick();  // holding at 80: adapter on, charging inhibited
    hardware->take();

    auto adapterOff = [](BatterySnapshot s) {
        s.adapterPowerW = 0.2;  // the switched-off adapter's idle draw
        s.amperageA = -1.2;     // the battery powers the Mac
        return s;
    };
    auto pluggedIn = [](int percent) { return ScriptedBatteryReader::pluggedIn(percent); };
    auto notCharging = pluggedIn;
    auto charging = [](int percent) { return ScriptedBatteryReader::pluggedIn(percent, true); };
    const std::string adapterLine = "adapter off although enabled; sending it again";
    const std::string chargingLine = "not charging although allowed; sending it again";
    struct Step {
        double at;
        const char* what;
        BatterySnapshot reading;
        std::vector<Call> sent;
        ChargeStatus shown;
        std::vector<std::string> lines;
    };
    // The two switches are treated differently. An adapter found off is sent again at once and on
    // every tick. Missing charge has to last first: charging stops at 5 s, 9 s is too early, 10 s
    // sends, and nothing more follows until charging is seen again at 21 s. The next stretch runs
    // from 22 to 27 s. The rows all lie within 30 s of the first tick, so no heartbeat or full
    // send mixes in.
    const std::vector<Step> steps = {
        {1,
         "adapter off while holding",
         adapterOff(pluggedIn(85)),
         {{"adapterOff", "false"}},
         ChargeStatus::onBattery(),
         {adapterLine}},
        {2,
         "still off: sent on every tick, told once",
         adapterOff(pluggedIn(85)),
         {{"adapterOff", "false"}},
         ChargeStatus::onBattery(),
         {}},
        {3, "back on", pluggedIn(85), {}, ChargeStatus::holding(80), {}},
        {4,
         "below the limit, charging",
         charging(70),
         {{"inhibit", "false"}, {"led", "orange"}},
         ChargeStatus::charging(80),
         {"charging inhibited → false", "MagSafe light → orange"}},
        {5,
         "stops charging: it may only be pausing",
         notCharging(70),
         {},
         ChargeStatus::charging(80),
         {}},
        {9, "four seconds on", notCharging(70), {}, ChargeStatus::charging(80), {}},
        {10,
         "five seconds: the switch goes again",
         notCharging(70),
         {{"inhibit", "false"}},
         ChargeStatus::charging(80),
         {chargingLine}},
        {20, "once per stretch", notCharging(70), {}, ChargeStatus::charging(80), {}},
        {21, "charging again ends the stretch", charging(70), {}, ChargeStatus::charging(80), {}},
        {22, "a new stretch", notCharging(70), {}, ChargeStatus::charging(80), {}},
        {27,
         "is sent again after five seconds",
         notCharging(70),
         {{"inhibit", "false"}},
         ChargeStatus::charging(80),
         {chargingLine}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        executor.advance(step.at - executor.elapsed());
        reader->current = step.reading;
        log.clear();
        tick();
        EXPECT_EQ(hardware->take(), step.sent);
        EXPECT_EQ(engine->decision().get()->status, step.shown);
        EXPECT_EQ(log.messages("engine"), step.lines);
    }

    // The engine's own discharge switches the adapter off: nothing found, nothing shown wrong.
    executor.advance(1.0);
    reader->current = pluggedIn(85);
    run(engine->startDischarge(50));
    hardware->take();
    executor.advance(1.0);
    log.clear();
    reader->current = adapterOff(pluggedIn(84));
    tick();
    EXPECT_TRUE(hardware->take().empty());
    EXPECT_EQ(engine->decision().get()->status, ChargeStatus::discharging(50));
    EXPECT_TRUE(log.messages("engine").empty());
}

// A tick that waits in the unplug confirmation while another tick sends everything finds that
// send behind it, not in its future: no clock went back, and nothing is sent twice.
TEST_F(EngineTest, ATickWaitingToConfirmAnUnplugDoesNotMistakeAFullSendForAClockSetBack) {
    enableControl();
    engine->settleTicks = {};
    reader->current = ScriptedBatteryReader::pluggedIn(85);
    run(engine->startDischarge(50));  // the adapter off, sent in full at 0
    ASSERT_EQ(engine->applied().adapterDisabled, std::optional<bool>(true));
    hardware->take();

    executor.advance(59.8);
    // A queued reading is used before current, and only once: A gets this one, while B and A's
    // second read get the plugged-in one.
    reader->queued = {ScriptedBatteryReader::onBattery(85)};
    tick();  // tick A: an unplugged reading, confirmed half a second later
    executor.advance(0.3);
    tick();  // tick B at 60.1 s: everything again
    // A began at 59.8 s and this send is at 60.1 s. If A went on with the time it started with,
    // the send would lie 0.3 s in its future and look like a clock set back. It has to take the
    // time anew after its wait, at 60.3 s.
    const Date fullAt = executor.now();
    EXPECT_FALSE(hardware->take().empty());
    EXPECT_EQ(engine->lastFullAssert(), fullAt);

    log.clear();
    executor.advance(0.3);  // A's re-read: the cable is in
    EXPECT_TRUE(log.contains("unplugged reading during discharge: back within 2 s"));
    EXPECT_FALSE(log.contains("sending everything again: the Mac's clock went back"));
    EXPECT_TRUE(hardware->take().empty());
    EXPECT_EQ(engine->lastFullAssert(), fullAt);
    EXPECT_EQ(engine->lastHeartbeat(), fullAt);
}

TEST_F(EngineTest, StretchesThatBeganBeforeTheClockWentBackStartAgain) {
    // macOS charging while inhibited: counted from the new date, not flagged at once, not days
    // later.
    enableControl();
    engine->settleTicks = {};
    reader->current = ScriptedBatteryReader::pluggedIn(85, true);
    // The first tick sends the inhibit; the second, at the same moment, finds the battery charging
    // in spite of it, so the stretch begins at 0 s.
    tick();
    tick();
    ASSERT_EQ(engine->chargingWhileInhibitedSince(), at(0));
    executor.shiftDate(-kThreeDays);
    executor.advance(10.0);
    tick();
    // at() counts from the date before the shift, so the three days are taken off by hand. The
    // stretch now begins at the first tick after the shift, and 180 s later the flag is up.
    // Measured from the old start, it would have taken about three days.
    EXPECT_EQ(engine->chargingWhileInhibitedSince(), addSeconds(at(10), -kThreeDays));
    executor.advance(180.0);
    tick();
    EXPECT_TRUE(engine->macOSOverrideActive().get());

    // A stalled top-up ends 1200 s after the new date's start of the stretch.
    makeEngine(ChargeSettings{}, ControllerState{});
    reader->current = ScriptedBatteryReader::pluggedIn(90);
    run(engine->startTopUp());
    executor.advance(600.0);
    // The 600 s already waited are dropped: the tick after the shift begins the stretch anew, and
    // 1201 s from there is just past the 1200 s a stalled top-up is given.
    executor.shiftDate(-kThreeDays);
    tick();
    executor.advance(1201.0);
    tick();
    EXPECT_TRUE(engine->state().get().mode.is<ChargeMode::Normal>());
    ASSERT_FALSE(eventBatches.empty());
    EXPECT_EQ(eventBatches.back().back(), ChargeEvent::chargingStalled());
}

}  // namespace
}  // namespace tw::core::testing
