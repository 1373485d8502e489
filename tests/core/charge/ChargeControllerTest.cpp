#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/charge/ChargeController.hpp"

namespace tw::core {
namespace {

using shared::MagSafeLEDMode;
using E = ChargeEvent;
using P = CalibrationPhase;
using S = ChargeStatus;

const Date kNow = dateFromReferenceSeconds(800000000);
Date ago(double seconds) { return addSeconds(kNow, -seconds); }

// The snapshot fields a decision reads.
struct Reading {
    int percent = 50;
    std::optional<double> raw{};  // defaults to `percent`
    bool plugged = true;
    bool full = false;
    double tempC = 30.0;
    bool lid = false;
};

BatterySnapshot snapshotOf(const Reading& r) {
    BatterySnapshot s;
    s.timestamp = kNow;
    s.percent = r.percent;
    s.rawPercent = r.raw.value_or(static_cast<double>(r.percent));
    s.isPluggedIn = r.plugged;
    s.isFullyCharged = r.full;
    s.temperatureC = r.tempC;
    s.lidClosed = r.lid;
    return s;
}

ControllerState st(ChargeMode mode = ChargeMode::normal(), bool hold = false,
                   std::optional<int> holdLimit = std::nullopt, bool heat = false) {
    return {mode, hold, holdLimit, heat};
}
ChargeMode calib(P phase) { return ChargeMode::calibration(phase); }

struct Flags {
    bool allowed;
    bool adapter;
    bool awake;
};
constexpr Flags kCharge{true, true, false};
constexpr Flags kChargeAwake{true, true, true};
constexpr Flags kInhibit{false, true, false};
constexpr Flags kAdapterOff{false, false, false};
constexpr Flags kAdapterOffAwake{false, false, true};

struct DecideCase {
    std::string name;
    Reading reading;
    ChargeSettings settings;
    ControllerState state;
    std::optional<ChargeStatus> previous;
    bool canSwitch;
    ChargeStatus status;
    Flags flags;
    std::vector<ChargeEvent> events;
    ControllerState next;
};

const ChargeSettings kDefaults{};
const ChargeSettings kDrift5{.sailingEnabled = true, .sailingLevel = 5};
const ChargeSettings kHeat35{.heatProtectionEnabled = true, .maxTemperatureC = 35.0};
const ChargeSettings kAutoDischarge{.automaticDischarge = true};
const ChargeSettings kHeatAuto{.heatProtectionEnabled = true, .maxTemperatureC = 35.0,
                               .automaticDischarge = true};
const ChargeSettings kLimit100{.chargeLimit = 100};
ChargeSettings limit(int value, ChargeSettings s = {}) {
    s.chargeLimit = value;
    return s;
}
ChargeSettings awakeUntilLimit(ChargeSettings s) {
    s.disableSleepUntilLimit = true;
    return s;
}
ChargeSettings hardware(ChargeSettings s = {}) {
    s.useHardwarePercentage = true;
    return s;
}

std::vector<DecideCase> decisionCases() {
    const auto hold80 = st(ChargeMode::normal(), true, 80);
    return {
        // 1. Adapter capability.
        {"noSwitchDropsDischarge", {.percent = 85}, kDefaults, st(ChargeMode::discharge(50)), {},
         false, S::holding(80), kInhibit, {}, hold80},
        {"noSwitchDropsCalibration", {.percent = 70}, kDefaults, st(calib(P::holdFull(ago(4000)))),
         {}, false, S::charging(80), kCharge, {}, st()},
        {"noSwitchKeepsFullSail", {.percent = 90}, kDefaults, st(ChargeMode::topUp()), {}, false,
         S::topUp(), kCharge, {}, st(ChargeMode::topUp())},

        // 2. Unplugged.
        {"unplugEndsFullSail", {.percent = 90, .plugged = false}, kDefaults, st(ChargeMode::topUp()),
         S::topUp(), true, S::onBattery(), kInhibit, {E::topUpEnded()}, st()},
        {"unplugEndsDischargeSilently", {.percent = 70, .plugged = false}, kDefaults,
         st(ChargeMode::discharge(50)), {}, true, S::onBattery(), kCharge, {}, st()},
        {"unplugKeepsCalibration", {.percent = 90, .plugged = false}, kDefaults,
         st(calib(P::dischargeToLow())), {}, true, S::onBattery(), kCharge, {},
         st(calib(P::dischargeToLow()))},
        {"unplugClearsHoldAndHeatWithoutEvent", {.percent = 79, .plugged = false, .tempC = 40},
         kHeat35, st(ChargeMode::normal(), true, 80, true), {}, true, S::onBattery(), kCharge, {},
         st()},
        {"unplugAtLimitInhibits", {.percent = 80, .plugged = false}, kDefaults, st(), {}, true,
         S::onBattery(), kInhibit, {}, st()},
        {"unplugBelowSafetyFloorIsOnBattery", {.percent = 5, .plugged = false}, kDefaults, st(), {},
         true, S::onBattery(), kCharge, {}, st()},

        // 3. Safety floor.
        {"floorOverridesDischarge", {.percent = 10}, kDefaults, st(ChargeMode::discharge(5)), {},
         true, S::safetyFloor(), kCharge, {}, st(ChargeMode::discharge(5))},
        {"aboveFloorDischargeGoesOn", {.percent = 11}, kDefaults, st(ChargeMode::discharge(5)), {},
         true, S::discharging(5), kAdapterOff, {}, st(ChargeMode::discharge(5))},
        {"floorKeepsHoldAndHeat", {.percent = 8, .tempC = 20}, kHeat35,
         st(ChargeMode::normal(), true, 80, true), {}, true, S::safetyFloor(), kCharge, {},
         st(ChargeMode::normal(), true, 80, true)},
        {"floorHaltsCalibration", {.percent = 10}, kDefaults, st(calib(P::dischargeToLow())), {}, true,
         S::safetyFloor(), kCharge, {}, st(calib(P::dischargeToLow()))},
        {"floorAfterCapabilityRule", {.percent = 3}, kDefaults, st(calib(P::dischargeToLow())), {},
         false, S::safetyFloor(), kCharge, {}, st()},

        // 4. Calibration steps and their exits.
        {"chargeToFullNeedsHundred", {.percent = 99, .full = true}, kDefaults,
         st(calib(P::chargeToFull())), {}, true, S::calibrating(P::chargeToFull()), kChargeAwake, {},
         st(calib(P::chargeToFull()))},
        {"chargeToFullNeedsFull", {.percent = 100}, kDefaults, st(calib(P::chargeToFull())), {}, true,
         S::calibrating(P::chargeToFull()), kChargeAwake, {}, st(calib(P::chargeToFull()))},
        {"chargeToFullExits", {.percent = 100, .full = true}, kDefaults,
         st(calib(P::chargeToFull())), {}, true, S::calibrating(P::holdFull(kNow)), kChargeAwake,
         {E::calibrationPhaseChanged(P::holdFull(kNow))}, st(calib(P::holdFull(kNow)))},
        {"holdFullBeforeTheHour", {.percent = 100, .full = true}, kDefaults,
         st(calib(P::holdFull(ago(3599)))), {}, true, S::calibrating(P::holdFull(ago(3599))),
         kChargeAwake, {}, st(calib(P::holdFull(ago(3599))))},
        {"holdFullAfterTheHour", {.percent = 100, .full = true}, kDefaults,
         st(calib(P::holdFull(ago(3600)))), {}, true, S::calibrating(P::dischargeToLow()),
         kAdapterOffAwake, {E::calibrationPhaseChanged(P::dischargeToLow())},
         st(calib(P::dischargeToLow()))},
        {"twoStepsInOneDecision", {.percent = 15}, kDefaults, st(calib(P::holdFull(ago(7200)))), {},
         true, S::calibrating(P::rechargeToFull()), kChargeAwake,
         {E::calibrationPhaseChanged(P::dischargeToLow()),
          E::calibrationPhaseChanged(P::rechargeToFull())},
         st(calib(P::rechargeToFull()))},
        {"dischargeToLowAbove15", {.percent = 16}, kDefaults, st(calib(P::dischargeToLow())), {}, true,
         S::calibrating(P::dischargeToLow()), kAdapterOffAwake, {}, st(calib(P::dischargeToLow()))},
        {"dischargeToLowExitsAt15", {.percent = 15}, kDefaults, st(calib(P::dischargeToLow())), {},
         true, S::calibrating(P::rechargeToFull()), kChargeAwake,
         {E::calibrationPhaseChanged(P::rechargeToFull())}, st(calib(P::rechargeToFull()))},
        {"rechargeToFullNotYet", {.percent = 100}, kDefaults, st(calib(P::rechargeToFull())), {}, true,
         S::calibrating(P::rechargeToFull()), kChargeAwake, {}, st(calib(P::rechargeToFull()))},
        {"rechargeToFullExits", {.percent = 100, .full = true}, kDefaults,
         st(calib(P::rechargeToFull())), {}, true, S::calibrating(P::returnToLimit()),
         kAdapterOffAwake, {E::calibrationPhaseChanged(P::returnToLimit())},
         st(calib(P::returnToLimit()))},
        {"rechargeCompletesAtLimit100", {.percent = 100, .full = true}, kLimit100,
         st(calib(P::rechargeToFull())), {}, true, S::charging(100), kCharge,
         {E::calibrationPhaseChanged(P::returnToLimit()), E::calibrationCompleted()}, st()},
        {"returnToLimitAboveLimit", {.percent = 81}, kDefaults, st(calib(P::returnToLimit())), {},
         true, S::calibrating(P::returnToLimit()), kAdapterOffAwake, {}, st(calib(P::returnToLimit()))},
        {"returnToLimitCompletesIntoHold", {.percent = 80}, kDefaults, st(calib(P::returnToLimit())),
         S::calibrating(P::returnToLimit()), true, S::holding(80), kInhibit,
         {E::calibrationCompleted()}, hold80},
        {"completionThenHeatGuard", {.percent = 70, .tempC = 36}, kHeat35,
         st(calib(P::returnToLimit())), {}, true, S::heatProtection(36), kInhibit,
         {E::calibrationCompleted(), E::heatProtectionStarted()},
         st(ChargeMode::normal(), false, {}, true)},
        {"calibrationIgnoresHeat", {.percent = 50, .tempC = 50}, kHeat35,
         st(calib(P::chargeToFull())), {}, true, S::calibrating(P::chargeToFull()), kChargeAwake, {},
         st(calib(P::chargeToFull()))},

        // 5. Full Sail.
        {"fullSailIgnoresLimitAndHeat", {.percent = 100, .full = true, .tempC = 45}, kHeat35,
         st(ChargeMode::topUp(), true, 80, true), {}, true, S::topUp(), kCharge, {},
         st(ChargeMode::topUp(), true, 80, true)},

        // 6. Discharge.
        {"dischargeLidClosedKeepsAwake", {.percent = 60, .lid = true}, kDefaults,
         st(ChargeMode::discharge(50)), {}, true, S::discharging(50), {false, false, true}, {},
         st(ChargeMode::discharge(50))},
        {"dischargeIgnoresHeat", {.percent = 60, .tempC = 40}, kHeat35, st(ChargeMode::discharge(50)),
         {}, true, S::discharging(50), kAdapterOff, {}, st(ChargeMode::discharge(50))},
        {"dischargeFinishesAtTarget", {.percent = 50}, kDefaults, st(ChargeMode::discharge(50)), {},
         true, S::charging(80), kCharge, {E::dischargeFinished()}, st()},
        {"dischargeFinishesThenHeat", {.percent = 45, .tempC = 36}, kHeat35,
         st(ChargeMode::discharge(50)), {}, true, S::heatProtection(36), kInhibit,
         {E::dischargeFinished(), E::heatProtectionStarted()},
         st(ChargeMode::normal(), false, {}, true)},

        // 7/8. Heat Guard with hysteresis.
        {"heatStartsAtMax", {.percent = 70, .tempC = 35.0}, kHeat35, st(), {}, true,
         S::heatProtection(35.0), kInhibit, {E::heatProtectionStarted()},
         st(ChargeMode::normal(), false, {}, true)},
        {"heatBelowMaxDoesNotStart", {.percent = 70, .tempC = 34.9}, kHeat35, st(), {}, true,
         S::charging(80), kCharge, {}, st()},
        {"heatPauseHoldsInsideHysteresis", {.percent = 70, .tempC = 34.6}, kHeat35,
         st(ChargeMode::normal(), false, {}, true), {}, true, S::heatProtection(34.6), kInhibit, {},
         st(ChargeMode::normal(), false, {}, true)},
        {"heatPauseEndsHalfADegreeBelow", {.percent = 70, .tempC = 34.5}, kHeat35,
         st(ChargeMode::normal(), false, {}, true), {}, true, S::charging(80), kCharge,
         {E::heatProtectionEnded()}, st()},
        {"heatPauseEndsIntoLimitRules", {.percent = 80, .tempC = 30}, kHeat35,
         st(ChargeMode::normal(), false, {}, true), S::heatProtection(35), true, S::holding(80),
         kInhibit, {E::heatProtectionEnded()}, hold80},
        {"heatPauseLeavesHoldFields", {.percent = 78, .tempC = 36}, kHeat35,
         st(ChargeMode::normal(), true, 80, true), {}, true, S::heatProtection(36), kInhibit, {},
         st(ChargeMode::normal(), true, 80, true)},
        {"heatGuardSwitchedOffEndsPause", {.percent = 70, .tempC = 50}, kDefaults,
         st(ChargeMode::normal(), false, {}, true), {}, true, S::charging(80), kCharge,
         {E::heatProtectionEnded()}, st()},
        {"heatGuardOffNeverStarts", {.percent = 70, .tempC = 60}, kDefaults, st(), {}, true,
         S::charging(80), kCharge, {}, st()},
        {"heatPauseYieldsToAutoDischarge", {.percent = 85, .tempC = 36}, kHeatAuto, st(), {}, true,
         S::discharging(80), kAdapterOff, {E::heatProtectionStarted()},
         st(ChargeMode::normal(), false, {}, true)},
        {"heatPauseWithoutAdapterSwitch", {.percent = 85, .tempC = 36}, kHeatAuto,
         st(ChargeMode::normal(), false, {}, true), {}, false, S::heatProtection(36), kInhibit, {},
         st(ChargeMode::normal(), false, {}, true)},
        {"heatPauseAtLimitNoDischarge", {.percent = 80, .tempC = 36}, kHeatAuto,
         st(ChargeMode::normal(), false, {}, true), {}, true, S::heatProtection(36), kInhibit, {},
         st(ChargeMode::normal(), false, {}, true)},

        // 9. Automatic discharge.
        {"autoDischargeToLimit", {.percent = 85, .lid = true}, kAutoDischarge, st(), {}, true,
         S::discharging(80), {false, false, true}, {}, st()},
        {"autoDischargeNeedsAdapterSwitch", {.percent = 85}, kAutoDischarge, st(), {}, false,
         S::holding(80), kInhibit, {}, hold80},
        {"autoDischargeNotAtLimit", {.percent = 80}, kAutoDischarge, st(), {}, true, S::holding(80),
         kInhibit, {}, hold80},
        {"autoDischargeUsesClampedLimit", {.percent = 25}, limit(5, kAutoDischarge), st(), {}, true,
         S::discharging(20), kAdapterOff, {}, st()},

        // 10. Limit below 100: the hold and its band.
        {"limitReachedAfterCharging", {.percent = 80}, kDefaults, st(), S::charging(80), true,
         S::holding(80), kInhibit, {E::limitReached()}, hold80},
        {"limitReachedAfterChargingToFull", {.percent = 82}, kDefaults, st(), S::charging(100), true,
         S::holding(80), kInhibit, {E::limitReached()}, hold80},
        {"holdAgainWithoutEvent", {.percent = 80}, kDefaults, hold80, S::holding(80), true,
         S::holding(80), kInhibit, {}, hold80},
        {"noEventFromSailing", {.percent = 80}, kDrift5, st(), S::sailing(75), true, S::holding(80),
         kInhibit, {}, hold80},
        {"holdKeptOnePointBelow", {.percent = 79}, kDefaults, hold80, S::holding(80), true,
         S::holding(80), kInhibit, {}, hold80},
        {"holdEndsTwoPointsBelow", {.percent = 78}, kDefaults, hold80, S::holding(80), true,
         S::charging(80), kCharge, {}, st()},
        {"driftSailsDownTo76", {.percent = 76}, kDrift5, hold80, {}, true, S::sailing(75), kInhibit,
         {}, hold80},
        {"driftChargesAt75", {.percent = 75}, kDrift5, hold80, {}, true, S::charging(80), kCharge, {},
         st()},
        {"noHoldBelow20", {.percent = 19}, limit(20), st(ChargeMode::normal(), true, 20), {}, true,
         S::charging(20), kCharge, {}, st()},
        {"limitBelow20ActsAs20", {.percent = 20}, limit(10), st(), S::charging(20), true,
         S::holding(20), kInhibit, {E::limitReached()}, st(ChargeMode::normal(), true, 20)},
        {"holdWithoutRecordedLimitIsKept", {.percent = 79}, kDefaults, st(ChargeMode::normal(), true),
         {}, true, S::holding(80), kInhibit, {}, st(ChargeMode::normal(), true)},
        {"raisedLimitEndsHold", {.percent = 75}, kDefaults, st(ChargeMode::normal(), true, 70), {},
         true, S::charging(80), kCharge, {}, st()},
        {"loweredLimitKeepsHold", {.percent = 79}, kDefaults, st(ChargeMode::normal(), true, 90), {},
         true, S::holding(80), kInhibit, {}, st(ChargeMode::normal(), true, 90)},
        {"aboveLimitHoldsAndRecords", {.percent = 90}, kDefaults, st(ChargeMode::normal(), true, 90),
         {}, true, S::holding(80), kInhibit, {}, hold80},
        {"chargingKeepsAwakeWhenAsked", {.percent = 60}, awakeUntilLimit(kDefaults), st(), {}, true,
         S::charging(80), kChargeAwake, {}, st()},
        {"holdingNeverKeepsAwake", {.percent = 80}, awakeUntilLimit(kDefaults), hold80, {}, true,
         S::holding(80), kInhibit, {}, hold80},
        // A Drift level outside what the settings pages offer is taken as stored; only the
        // floor of 20 % bounds the hold.
        {"driftBeyondOfferedRangeSails", {.percent = 51}, limit(80, {.sailingEnabled = true,
                                                                   .sailingLevel = 30}),
         hold80, {}, true, S::sailing(50), kInhibit, {}, hold80},
        {"driftBeyondOfferedRangeResumes", {.percent = 50}, limit(80, {.sailingEnabled = true,
                                                                     .sailingLevel = 30}),
         hold80, {}, true, S::charging(80), kCharge, {}, st()},
        {"hugeDriftLevelHoldsDownTo20", {.percent = 20}, limit(80, {.sailingEnabled = true,
                                                                  .sailingLevel = INT_MAX}),
         hold80, {}, true, S::sailing(80 - INT_MAX), kInhibit, {}, hold80},
        {"hugeDriftLevelChargesBelow20", {.percent = 19}, limit(80, {.sailingEnabled = true,
                                                                   .sailingLevel = INT_MAX}),
         hold80, {}, true, S::charging(80), kCharge, {}, st()},
        {"zeroDriftLevelNeverHoldsBelowLimit", {.percent = 79}, {.sailingEnabled = true,
                                                                 .sailingLevel = 0},
         hold80, {}, true, S::charging(80), kCharge, {}, st()},
        {"negativeDriftLevelNeverHolds", {.percent = 79}, {.sailingEnabled = true,
                                                           .sailingLevel = INT_MIN},
         hold80, {}, true, S::charging(80), kCharge, {}, st()},

        // 11. Limit 100 (as set).
        {"limit100KeepsAwakeUntilFull", {.percent = 97}, awakeUntilLimit(kLimit100), st(), {}, true,
         S::charging(100), kChargeAwake, {}, st()},
        {"limit100FullLetsSleep", {.percent = 100, .full = true}, awakeUntilLimit(kLimit100), st(),
         S::charging(100), true, S::charging(100), kCharge, {}, st()},
        {"limitAbove100LeavesHoldFields", {.percent = 95}, limit(150), hold80, {}, true,
         S::charging(100), kCharge, {}, hold80},

        // The level the rules see.
        {"hardwarePercentRoundsHalfUp", {.percent = 78, .raw = 79.5}, hardware(), st(),
         S::charging(80), true, S::holding(80), kInhibit, {E::limitReached()}, hold80},
        {"hardwarePercentRoundsDown", {.percent = 80, .raw = 79.49}, hardware(), st(), {}, true,
         S::charging(80), kCharge, {}, st()},
        {"hardwarePercentCanReachFloor", {.percent = 50, .raw = 9.6}, hardware(), st(), {}, true,
         S::safetyFloor(), kCharge, {}, st()},
        {"macOSPercentWhenNotAsked", {.percent = 80, .raw = 20.0}, kDefaults, st(), {}, true,
         S::holding(80), kInhibit, {}, hold80},
        {"rawNaNFallsBackToPercent", {.percent = 80, .raw = std::nan("")}, hardware(), st(), {}, true,
         S::holding(80), kInhibit, {}, hold80},
        {"rawInfinityFallsBack", {.percent = 70, .raw = std::numeric_limits<double>::infinity()},
         hardware(), st(), {}, true, S::charging(80), kCharge, {}, st()},
        {"rawBeyondIntFallsBack", {.percent = 70, .raw = 1e20}, hardware(), st(), {}, true,
         S::charging(80), kCharge, {}, st()},
        {"rawBelowIntFallsBack", {.percent = 70, .raw = -1e20}, hardware(), st(), {}, true,
         S::charging(80), kCharge, {}, st()},
        {"rawJustPastIntMaxFallsBack", {.percent = 70, .raw = 2147483647.5}, hardware(), st(), {},
         true, S::charging(80), kCharge, {}, st()},
    };
}

class Decide : public ::testing::TestWithParam<DecideCase> {};

TEST_P(Decide, StatusFlagsEventsAndNextState) {
    const auto& c = GetParam();
    auto [decision, next] = ChargeController::decide(snapshotOf(c.reading), c.settings, c.state,
                                                     c.previous, kNow, c.canSwitch);
    EXPECT_EQ(decision.status, c.status);
    EXPECT_EQ(decision.chargingAllowed, c.flags.allowed) << "charging allowed";
    EXPECT_EQ(decision.adapterEnabled, c.flags.adapter) << "adapter enabled";
    EXPECT_EQ(decision.keepAwake, c.flags.awake) << "keep awake";
    EXPECT_EQ(decision.events, c.events);
    EXPECT_EQ(next, c.next);
}

INSTANTIATE_TEST_SUITE_P(Rules, Decide, ::testing::ValuesIn(decisionCases()),
                         [](const auto& info) { return info.param.name; });

// A temperature that is not a number neither starts nor ends a pause.
TEST(DecideHeat, NotANumberChangesNothing) {
    const double nan = std::nan("");
    auto fresh = ChargeController::decide(snapshotOf({.percent = 70, .tempC = nan}), kHeat35, st(),
                                          {}, kNow, true);
    EXPECT_EQ(fresh.decision.status, S::charging(80));
    EXPECT_TRUE(fresh.decision.events.empty());

    const auto paused = st(ChargeMode::normal(), false, {}, true);
    auto held = ChargeController::decide(snapshotOf({.percent = 70, .tempC = nan}), kHeat35, paused,
                                         {}, kNow, true);
    auto* heat = held.decision.status.as<S::HeatProtection>();
    ASSERT_NE(heat, nullptr);
    EXPECT_TRUE(std::isnan(heat->tempC));
    EXPECT_TRUE(held.decision.events.empty());
    EXPECT_EQ(held.state, paused);
}

// The worked examples, replayed decision by decision with the state carried along.
struct Step {
    int percent;
    ChargeStatus status;
    std::vector<ChargeEvent> events;
};

void replay(const ChargeSettings& settings, const std::vector<Step>& steps) {
    ControllerState state;
    std::optional<ChargeStatus> previous = S::charging(settings.effectiveLimit());
    for (const auto& step : steps) {
        auto [decision, next] = ChargeController::decide(snapshotOf({.percent = step.percent}),
                                                         settings, state, previous, kNow, true);
        EXPECT_EQ(decision.status, step.status) << "at " << step.percent;
        EXPECT_EQ(decision.events, step.events) << "at " << step.percent;
        state = next;
        previous = decision.status;
    }
}

TEST(DecideBand, HoldWithoutDriftResumesTwoPointsBelow) {
    replay(kDefaults, {{80, S::holding(80), {E::limitReached()}},
                       {79, S::holding(80), {}},
                       {78, S::charging(80), {}},
                       {79, S::charging(80), {}},
                       {80, S::holding(80), {E::limitReached()}}});
}

TEST(DecideBand, DriftSailsDownToItsLevel) {
    replay(kDrift5, {{80, S::holding(80), {E::limitReached()}},
                     {79, S::sailing(75), {}},
                     {78, S::sailing(75), {}},
                     {77, S::sailing(75), {}},
                     {76, S::sailing(75), {}},
                     {75, S::charging(80), {}},
                     {76, S::charging(80), {}}});
}

TEST(DecideCalibration, RunsThroughAllFiveStepsAndCompletes) {
    const ChargeSettings settings;  // limit 80
    ControllerState state{calib(P::chargeToFull())};
    Date now = kNow;
    struct Tick {
        double advance;  // seconds since the previous tick
        Reading reading;
        ChargeStatus status;
        std::vector<ChargeEvent> events;
    };
    const Date fullAt = addSeconds(kNow, 60);
    const std::vector<Tick> ticks = {
        {0, {.percent = 97}, S::calibrating(P::chargeToFull()), {}},
        {60, {.percent = 100, .full = true}, S::calibrating(P::holdFull(fullAt)),
         {E::calibrationPhaseChanged(P::holdFull(fullAt))}},
        {3599, {.percent = 100, .full = true}, S::calibrating(P::holdFull(fullAt)), {}},
        {1, {.percent = 100, .full = true}, S::calibrating(P::dischargeToLow()),
         {E::calibrationPhaseChanged(P::dischargeToLow())}},
        // Unplugging mid-way keeps the step and lets the battery charge.
        {600, {.percent = 60, .plugged = false}, S::onBattery(), {}},
        {600, {.percent = 15}, S::calibrating(P::rechargeToFull()),
         {E::calibrationPhaseChanged(P::rechargeToFull())}},
        {3000, {.percent = 100, .full = true}, S::calibrating(P::returnToLimit()),
         {E::calibrationPhaseChanged(P::returnToLimit())}},
        {1800, {.percent = 81}, S::calibrating(P::returnToLimit()), {}},
        {60, {.percent = 80}, S::holding(80), {E::calibrationCompleted()}},
    };
    std::optional<ChargeStatus> previous;
    for (const auto& tick : ticks) {
        now = addSeconds(now, tick.advance);
        auto [decision, next] =
            ChargeController::decide(snapshotOf(tick.reading), settings, state, previous, now, true);
        EXPECT_EQ(decision.status, tick.status) << "at " << tick.reading.percent;
        EXPECT_EQ(decision.events, tick.events) << "at " << tick.reading.percent;
        state = next;
        previous = decision.status;
    }
    EXPECT_EQ(state, st(ChargeMode::normal(), true, 80));
}

// The light for each situation under each behaviour.
struct LightCase {
    std::string name;
    Reading reading;
    ControllerState state;
    ChargeSettings base;
    MagSafeLEDMode indicated;  // under indicateState
};

TEST(DecideLight, PerStatusAndBehaviour) {
    ChargeSettings lights;
    lights.chargingLight = MagSafeLEDMode::orange;
    lights.holdingLight = MagSafeLEDMode::green;
    lights.dischargingLight = MagSafeLEDMode::orangeBlink;
    auto with = [&](ChargeSettings s) {
        s.chargingLight = lights.chargingLight;
        s.holdingLight = lights.holdingLight;
        s.dischargingLight = lights.dischargingLight;
        return s;
    };
    const auto charging = MagSafeLEDMode::orange;
    const auto holding = MagSafeLEDMode::green;
    const auto discharging = MagSafeLEDMode::orangeBlink;
    const std::vector<LightCase> cases = {
        {"onBattery", {.percent = 50, .plugged = false}, st(), lights, MagSafeLEDMode::system},
        {"safetyFloor", {.percent = 5}, st(), lights, charging},
        {"safetyFloorFull", {.percent = 5, .full = true}, st(), lights, holding},
        {"chargeToFull", {.percent = 90}, st(calib(P::chargeToFull())), lights, charging},
        {"holdFullAtFull", {.percent = 100, .full = true}, st(calib(P::holdFull(kNow))), lights,
         holding},
        {"dischargeToLow", {.percent = 50}, st(calib(P::dischargeToLow())), lights, discharging},
        {"rechargeToFull", {.percent = 50}, st(calib(P::rechargeToFull())), lights, charging},
        {"returnToLimit", {.percent = 90}, st(calib(P::returnToLimit())), lights, discharging},
        {"topUp", {.percent = 90}, st(ChargeMode::topUp()), lights, charging},
        {"topUpFull", {.percent = 100, .full = true}, st(ChargeMode::topUp()), lights, holding},
        {"discharging", {.percent = 60}, st(ChargeMode::discharge(50)), lights, discharging},
        {"heatProtection", {.percent = 60, .tempC = 40}, st(), with(kHeat35), holding},
        {"holding", {.percent = 80}, st(), lights, holding},
        {"sailing", {.percent = 77}, st(ChargeMode::normal(), true, 80), with(kDrift5), holding},
        {"chargingToLimit", {.percent = 60}, st(), lights, charging},
        {"chargingTo100", {.percent = 60}, st(), with(kLimit100), charging},
        {"chargingTo100Full", {.percent = 100, .full = true}, st(), with(kLimit100), holding},
    };
    for (const auto& c : cases) {
        const bool onBattery = !c.reading.plugged;
        for (auto behaviour : kAllLEDBehaviors) {
            for (auto manual : {MagSafeLEDMode::off, MagSafeLEDMode::orange}) {
                ChargeSettings s = c.base;
                s.ledBehavior = behaviour;
                s.manualLED = manual;
                auto [decision, next] =
                    ChargeController::decide(snapshotOf(c.reading), s, c.state, {}, kNow, true);
                MagSafeLEDMode expected = c.indicated;
                if (onBattery) {
                    expected = MagSafeLEDMode::system;
                } else if (behaviour == LEDBehavior::system) {
                    expected = MagSafeLEDMode::system;
                } else if (behaviour == LEDBehavior::alwaysOff) {
                    expected = MagSafeLEDMode::off;
                } else if (behaviour == LEDBehavior::manual) {
                    expected = manual;
                }
                EXPECT_EQ(decision.led, expected)
                    << c.name << " under " << rawValue(behaviour) << ": " << decision;
            }
        }
    }
}

TEST(DecideLight, EveryIndicatedLightComesFromTheSettings) {
    // Swapping the configured lights must move the shown light with them.
    ChargeSettings s;
    s.chargingLight = MagSafeLEDMode::system;
    s.holdingLight = MagSafeLEDMode::orangeBlink;
    s.dischargingLight = MagSafeLEDMode::off;
    EXPECT_EQ(ChargeController::decide(snapshotOf({.percent = 60}), s, st(), {}, kNow, true).decision.led,
              MagSafeLEDMode::system);
    EXPECT_EQ(ChargeController::decide(snapshotOf({.percent = 80}), s, st(), {}, kNow, true).decision.led,
              MagSafeLEDMode::orangeBlink);
    EXPECT_EQ(ChargeController::decide(snapshotOf({.percent = 60}), s, st(ChargeMode::discharge(50)), {},
                                       kNow, true)
                  .decision.led,
              MagSafeLEDMode::off);
}

TEST(FirmwareLimit, FollowsTheMode) {
    struct Case {
        ChargeMode mode;
        int chargeLimit;
        int expected;
    };
    const Case cases[] = {
        {ChargeMode::normal(), 80, 80},
        {ChargeMode::normal(), 5, 20},
        {ChargeMode::normal(), 150, 100},
        {ChargeMode::topUp(), 60, 100},
        {ChargeMode::discharge(40), 60, 60},
        {calib(P::chargeToFull()), 60, 100},
        {calib(P::holdFull(kNow)), 60, 100},
        {calib(P::dischargeToLow()), 60, 100},
        {calib(P::rechargeToFull()), 60, 100},
        {calib(P::returnToLimit()), 60, 60},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChargeController::firmwareLimit(c.mode, limit(c.chargeLimit)), c.expected) << c.mode;
    }
}

}  // namespace
}  // namespace tw::core
