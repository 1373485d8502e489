/*
 * Table and replay tests pin down the rules of ChargeController::decide, which turns a battery
 * reading, the settings, the remembered state and the previous status into a decision and the next
 * state. Cases build their input from a few small helpers and compare status, flags, events and
 * next state with literal expectations. The replay tests feed the returned state and status into
 * the following call, because holds, heat pauses and calibration steps depend on both. The last
 * groups check the light chosen for each situation and the limit that firmwareLimit derives from
 * mode and settings.
 */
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

// One fixed instant serves as both the snapshot's timestamp and the `now` argument in most tests.
// With no real clock involved, phase start times can be compared exactly and a one-second boundary
// such as 3599 against 3600 is reproducible.
const Date kNow = dateFromReferenceSeconds(800000000);
// A negative argument gives a moment after kNow: ago(-86400) is one day ahead. The cases where the
// clock went back use this to build a hold that starts in the future.
Date ago(double seconds) {
    return addSeconds(kNow, -seconds);
}

// The snapshot fields a decision reads.
struct Reading {
    // The defaults are chosen to trigger no special rule: 50 % lies above the safety floor and
    // below the default limit, the adapter is in, and 30 degrees is under the 35 used for heat
    // cases. A case therefore names just the fields that matter to it.
    int percent = 50;
    // An empty optional is different from a NaN inside it. Empty means the hardware level equals
    // `percent`, while an explicit NaN or infinity reaches the snapshot unchanged and exercises
    // the fallback.
    std::optional<double> raw{};  // defaults to `percent`
    bool plugged = true;
    // Independent of `percent`, because the rules treat them separately: 100 % without this flag
    // does not finish a charging step of calibration, and neither does 99 % with it.
    bool full = false;
    double tempC = 30.0;
    bool lid = false;
};

// Maps the short form onto a real snapshot. The timestamp is kNow even in tests that move their
// own clock forward, so those tests also show that phase times come from the `now` argument and
// not from the snapshot.
BatterySnapshot snapshotOf(const Reading& r) {
    BatterySnapshot s;
    s.timestamp = kNow;
    s.percent = r.percent;
    // Falling back to the displayed percent means both level sources agree unless a case sets
    // `raw`, so the hardware setting cannot change a result by accident.
    s.rawPercent = r.raw.value_or(static_cast<double>(r.percent));
    s.isPluggedIn = r.plugged;
    s.isFullyCharged = r.full;
    s.temperatureC = r.tempC;
    s.lidClosed = r.lid;
    return s;
}

// Called without arguments it gives the resting state: normal mode, no hold, no recorded limit, no
// heat pause. That is also the expected next state wherever a rule clears what was remembered.
ControllerState st(ChargeMode mode = ChargeMode::normal(), bool hold = false,
                   std::optional<int> holdLimit = std::nullopt, bool heat = false) {
    // The values are passed by position, so this order must match ControllerState. Swapping the
    // two bools would still compile and would turn holds into heat pauses.
    return {mode, hold, holdLimit, heat};
}
ChargeMode calib(P phase) {
    return ChargeMode::calibration(phase);
}

// The three switches a decision sets, grouped so that a case can name a whole combination. None of
// the constants below allows charging while the adapter is off.
struct Flags {
    bool allowed;
    bool adapter;
    // Asks for the Mac to be kept from sleeping. In the table it is set during calibration steps,
    // for a discharge with the lid closed, and for charging when the settings request it.
    bool awake;
};
// Besides plugged-in charging, this is expected on battery below the limit. Permission is given in
// advance there: 70 % unplugged with a limit of 80 still has charging allowed.
constexpr Flags kCharge{.allowed = true, .adapter = true, .awake = false};
constexpr Flags kChargeAwake{.allowed = true, .adapter = true, .awake = true};
// The adapter stays on while the battery takes no charge. It fits a hold and a heat pause, and
// also an unplugged Mac at or above its limit, as with 80 % on battery at limit 80.
constexpr Flags kInhibit{.allowed = false, .adapter = true, .awake = false};
// The adapter is switched off so that the battery drains although the cable is in. This variant
// belongs to a manual or automatic discharge with the lid open.
constexpr Flags kAdapterOff{.allowed = false, .adapter = false, .awake = false};
// The same drain, but sleep is held off too. Expected when the lid is closed during a discharge,
// and in the calibration steps that lower the level whatever the lid does.
constexpr Flags kAdapterOffAwake{.allowed = false, .adapter = false, .awake = true};

// One decision: what is read, set and remembered, and what the rules make of it.
struct DecideCase {
    // Doubles as the suffix of the generated test's name, so it must be unique in the table and
    // consist of letters, digits or underscores, as GoogleTest requires.
    std::string name;
    Reading reading;
    ChargeSettings settings;
    ControllerState state;
    // Decides whether reaching the limit is announced. At 80 % with limit 80, a previous
    // charging(80) gives limitReached, while holding, sailing or no previous status leads to the
    // same hold without an event.
    std::optional<ChargeStatus> previous = std::nullopt;  // the status of the last decision
    // When false, a stored discharge or calibration is dropped to normal mode and automatic
    // discharge is not used. Full Sail needs no adapter switch and survives.
    bool canSwitch = true;                                // the Mac can switch its adapter off
    ChargeStatus status;
    Flags flags;
    // Compared as an ordered list, so a case that leaves it empty asserts that nothing at all is
    // announced.
    std::vector<ChargeEvent> events = {};
    // What the caller would pass as `state` next time. Cases spell it out even when nothing
    // changes, since an unwanted reset of a hold or heat pause would not show in the status of
    // this decision.
    ControllerState next;
};
// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as DecideCase. Without it, a failure would print the struct as raw bytes instead of
// the case's name.
void PrintTo(const DecideCase& c, std::ostream* os) {
    *os << c.name;
}

// The cases built on this rely on the default limit being 80 and on drift, Heat Guard and
// automatic discharge being off. A change to those defaults in ChargeSettings shifts the expected
// values of much of the table.
const ChargeSettings kDefaults{};
// Widens the band below the limit to five points: with limit 80 the battery sails from 79 down to
// 76 and charges again at 75. With drift off, a hold survives at 79 and ends at 78.
const ChargeSettings kDrift5{.sailingEnabled = true, .sailingLevel = 5};
// A pause starts at 35.0 and ends at 34.5. In between, the remembered state decides: 34.6 keeps a
// running pause, yet 34.9 does not start a new one.
const ChargeSettings kHeat35{.heatProtectionEnabled = true, .maxTemperatureC = 35.0};
const ChargeSettings kAutoDischarge{.automaticDischarge = true};
// Combines two rules that compete above the limit. At 85 % and 36 degrees the heat pause is
// recorded and announced, but the status is discharging(80), because draining to the limit takes
// precedence. At 80 % nothing is left to drain and the pause shows.
const ChargeSettings kHeatAuto{
    .heatProtectionEnabled = true, .maxTemperatureC = 35.0, .automaticDischarge = true};
const ChargeSettings kLimit100{.chargeLimit = 100};
// Stores the value as given, out of range or not, so the controller has to do the clamping: 5 acts
// as 20 and 150 as 100. The settings come in by value, so the shared constants stay untouched.
ChargeSettings limit(int value, ChargeSettings s = {}) {
    s.chargeLimit = value;
    return s;
}
// Affects the awake flag while charging towards the limit. A hold at 80 does not keep the Mac
// awake, and with limit 100 the flag drops once the battery reports full.
ChargeSettings awakeUntilLimit(ChargeSettings s) {
    s.disableSleepUntilLimit = true;
    return s;
}
// Switches the rules to the raw level, rounded half up: 79.5 counts as 80 and holds, 79.49 counts
// as 79 and charges. A raw value that is not finite or does not fit an int is ignored in favour of
// the displayed percent.
ChargeSettings hardware(ChargeSettings s = {}) {
    s.useHardwarePercentage = true;
    return s;
}

// The groups follow the precedence of the rules, and many cases sit on both sides of a boundary or
// where two rules meet. For example, 5 % while unplugged is onBattery and not safetyFloor, since
// the unplugged rule comes first. A 3 % reading without an adapter switch first loses its
// calibration and then meets the floor. A new case belongs in the group of the rule that decides
// it.
std::vector<DecideCase> decisionCases() {
    // The state after the limit was reached: hold on, with the limit it was made for. It serves as
    // expected result and as input, so the band cases start exactly where the limit cases end.
    const auto hold80 = st(ChargeMode::normal(), true, 80);
    // The recorded limit is rewritten when the level is at or above the current one, not inside
    // the band. With limit 80 and a recorded 90, a level of 79 keeps the hold and the 90, while a
    // level of 90 records 80. An empty record at 79 stays empty. The band also stops at 20 %: with
    // limit 20, a level of 19 charges although it is just one point below.
    return {
        // 1. Adapter capability.
        {.name = "noSwitchDropsDischarge",
         .reading = {.percent = 85},
         .settings = kDefaults,
         .state = st(ChargeMode::discharge(50)),
         .canSwitch = false,
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "noSwitchDropsCalibration",
         .reading = {.percent = 70},
         .settings = kDefaults,
         .state = st(calib(P::holdFull(ago(4000)))),
         .canSwitch = false,
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "noSwitchKeepsFullSail",
         .reading = {.percent = 90},
         .settings = kDefaults,
         .state = st(ChargeMode::topUp()),
         .canSwitch = false,
         .status = S::topUp(),
         .flags = kCharge,
         .next = st(ChargeMode::topUp())},

        // 2. Unplugged.
        {.name = "unplugEndsFullSail",
         .reading = {.percent = 90, .plugged = false},
         .settings = kDefaults,
         .state = st(ChargeMode::topUp()),
         .previous = S::topUp(),
         .status = S::onBattery(),
         .flags = kInhibit,
         .events = {E::topUpEnded()},
         .next = st()},
        {.name = "unplugEndsDischargeSilently",
         .reading = {.percent = 70, .plugged = false},
         .settings = kDefaults,
         .state = st(ChargeMode::discharge(50)),
         .status = S::onBattery(),
         .flags = kCharge,
         .next = st()},
        {.name = "unplugKeepsCalibration",
         .reading = {.percent = 90, .plugged = false},
         .settings = kDefaults,
         .state = st(calib(P::dischargeToLow())),
         .status = S::onBattery(),
         .flags = kCharge,
         .next = st(calib(P::dischargeToLow()))},
        {.name = "unplugClearsHoldAndHeatWithoutEvent",
         .reading = {.percent = 79, .plugged = false, .tempC = 40},
         .settings = kHeat35,
         .state = st(ChargeMode::normal(), true, 80, true),
         .status = S::onBattery(),
         .flags = kCharge,
         .next = st()},
        {.name = "unplugAtLimitInhibits",
         .reading = {.percent = 80, .plugged = false},
         .settings = kDefaults,
         .state = st(),
         .status = S::onBattery(),
         .flags = kInhibit,
         .next = st()},
        {.name = "unplugBelowSafetyFloorIsOnBattery",
         .reading = {.percent = 5, .plugged = false},
         .settings = kDefaults,
         .state = st(),
         .status = S::onBattery(),
         .flags = kCharge,
         .next = st()},

        // 3. Safety floor.
        {.name = "floorOverridesDischarge",
         .reading = {.percent = 10},
         .settings = kDefaults,
         .state = st(ChargeMode::discharge(5)),
         .status = S::safetyFloor(),
         .flags = kCharge,
         .next = st(ChargeMode::discharge(5))},
        {.name = "aboveFloorDischargeGoesOn",
         .reading = {.percent = 11},
         .settings = kDefaults,
         .state = st(ChargeMode::discharge(5)),
         .status = S::discharging(5),
         .flags = kAdapterOff,
         .next = st(ChargeMode::discharge(5))},
        {.name = "floorKeepsHoldAndHeat",
         .reading = {.percent = 8, .tempC = 20},
         .settings = kHeat35,
         .state = st(ChargeMode::normal(), true, 80, true),
         .status = S::safetyFloor(),
         .flags = kCharge,
         .next = st(ChargeMode::normal(), true, 80, true)},
        {.name = "floorHaltsCalibration",
         .reading = {.percent = 10},
         .settings = kDefaults,
         .state = st(calib(P::dischargeToLow())),
         .status = S::safetyFloor(),
         .flags = kCharge,
         .next = st(calib(P::dischargeToLow()))},
        {.name = "floorAfterCapabilityRule",
         .reading = {.percent = 3},
         .settings = kDefaults,
         .state = st(calib(P::dischargeToLow())),
         .canSwitch = false,
         .status = S::safetyFloor(),
         .flags = kCharge,
         .next = st()},

        // 4. Calibration steps and their exits.
        {.name = "chargeToFullNeedsHundred",
         .reading = {.percent = 99, .full = true},
         .settings = kDefaults,
         .state = st(calib(P::chargeToFull())),
         .status = S::calibrating(P::chargeToFull()),
         .flags = kChargeAwake,
         .next = st(calib(P::chargeToFull()))},
        {.name = "chargeToFullNeedsFull",
         .reading = {.percent = 100},
         .settings = kDefaults,
         .state = st(calib(P::chargeToFull())),
         .status = S::calibrating(P::chargeToFull()),
         .flags = kChargeAwake,
         .next = st(calib(P::chargeToFull()))},
        {.name = "chargeToFullExits",
         .reading = {.percent = 100, .full = true},
         .settings = kDefaults,
         .state = st(calib(P::chargeToFull())),
         .status = S::calibrating(P::holdFull(kNow)),
         .flags = kChargeAwake,
         .events = {E::calibrationPhaseChanged(P::holdFull(kNow))},
         .next = st(calib(P::holdFull(kNow)))},
        {.name = "holdFullBeforeTheHour",
         .reading = {.percent = 100, .full = true},
         .settings = kDefaults,
         .state = st(calib(P::holdFull(ago(3599)))),
         .status = S::calibrating(P::holdFull(ago(3599))),
         .flags = kChargeAwake,
         .next = st(calib(P::holdFull(ago(3599))))},
        {.name = "holdFullAfterTheHour",
         .reading = {.percent = 100, .full = true},
         .settings = kDefaults,
         .state = st(calib(P::holdFull(ago(3600)))),
         .status = S::calibrating(P::dischargeToLow()),
         .flags = kAdapterOffAwake,
         .events = {E::calibrationPhaseChanged(P::dischargeToLow())},
         .next = st(calib(P::dischargeToLow()))},
        {.name = "holdFullStartedAfterNowTheClockWentBack",
         .reading = {.percent = 100, .full = true},
         .settings = kDefaults,
         .state = st(calib(P::holdFull(ago(-86400)))),
         .status = S::calibrating(P::dischargeToLow()),
         .flags = kAdapterOffAwake,
         .events = {E::calibrationPhaseChanged(P::dischargeToLow())},
         .next = st(calib(P::dischargeToLow()))},
        {.name = "holdFullAfterASmallStepBackKeepsItsHour",
         .reading = {.percent = 100, .full = true},
         .settings = kDefaults,
         .state = st(calib(P::holdFull(ago(-2)))),
         .status = S::calibrating(P::holdFull(ago(-2))),
         .flags = kChargeAwake,
         .next = st(calib(P::holdFull(ago(-2))))},
        {.name = "twoStepsInOneDecision",
         .reading = {.percent = 15},
         .settings = kDefaults,
         .state = st(calib(P::holdFull(ago(7200)))),
         .status = S::calibrating(P::rechargeToFull()),
         .flags = kChargeAwake,
         .events = {E::calibrationPhaseChanged(P::dischargeToLow()),
                    E::calibrationPhaseChanged(P::rechargeToFull())},
         .next = st(calib(P::rechargeToFull()))},
        {.name = "dischargeToLowAbove15",
         .reading = {.percent = 16},
         .settings = kDefaults,
         .state = st(calib(P::dischargeToLow())),
         .status = S::calibrating(P::dischargeToLow()),
         .flags = kAdapterOffAwake,
         .next = st(calib(P::dischargeToLow()))},
        {.name = "dischargeToLowExitsAt15",
         .reading = {.percent = 15},
         .settings = kDefaults,
         .state = st(calib(P::dischargeToLow())),
         .status = S::calibrating(P::rechargeToFull()),
         .flags = kChargeAwake,
         .events = {E::calibrationPhaseChanged(P::rechargeToFull())},
         .next = st(calib(P::rechargeToFull()))},
        {.name = "rechargeToFullNotYet",
         .reading = {.percent = 100},
         .settings = kDefaults,
         .state = st(calib(P::rechargeToFull())),
         .status = S::calibrating(P::rechargeToFull()),
         .flags = kChargeAwake,
         .next = st(calib(P::rechargeToFull()))},
        {.name = "rechargeToFullExits",
         .reading = {.percent = 100, .full = true},
         .settings = kDefaults,
         .state = st(calib(P::rechargeToFull())),
         .status = S::calibrating(P::returnToLimit()),
         .flags = kAdapterOffAwake,
         .events = {E::calibrationPhaseChanged(P::returnToLimit())},
         .next = st(calib(P::returnToLimit()))},
        {.name = "rechargeCompletesAtLimit100",
         .reading = {.percent = 100, .full = true},
         .settings = kLimit100,
         .state = st(calib(P::rechargeToFull())),
         .status = S::charging(100),
         .flags = kCharge,
         .events = {E::calibrationPhaseChanged(P::returnToLimit()), E::calibrationCompleted()},
         .next = st()},
        {.name = "returnToLimitAboveLimit",
         .reading = {.percent = 81},
         .settings = kDefaults,
         .state = st(calib(P::returnToLimit())),
         .status = S::calibrating(P::returnToLimit()),
         .flags = kAdapterOffAwake,
         .next = st(calib(P::returnToLimit()))},
        {.name = "returnToLimitCompletesIntoHold",
         .reading = {.percent = 80},
         .settings = kDefaults,
         .state = st(calib(P::returnToLimit())),
         .previous = S::calibrating(P::returnToLimit()),
         .status = S::holding(80),
         .flags = kInhibit,
         .events = {E::calibrationCompleted()},
         .next = hold80},
        {.name = "completionThenHeatGuard",
         .reading = {.percent = 70, .tempC = 36},
         .settings = kHeat35,
         .state = st(calib(P::returnToLimit())),
         .status = S::heatProtection(36),
         .flags = kInhibit,
         .events = {E::calibrationCompleted(), E::heatProtectionStarted()},
         .next = st(ChargeMode::normal(), false, {}, true)},
        {.name = "calibrationIgnoresHeat",
         .reading = {.percent = 50, .tempC = 50},
         .settings = kHeat35,
         .state = st(calib(P::chargeToFull())),
         .status = S::calibrating(P::chargeToFull()),
         .flags = kChargeAwake,
         .next = st(calib(P::chargeToFull()))},

        // 5. Full Sail.
        {.name = "fullSailIgnoresLimitAndHeat",
         .reading = {.percent = 100, .full = true, .tempC = 45},
         .settings = kHeat35,
         .state = st(ChargeMode::topUp(), true, 80, true),
         .status = S::topUp(),
         .flags = kCharge,
         .next = st(ChargeMode::topUp(), true, 80, true)},

        // 6. Discharge.
        {.name = "dischargeLidClosedKeepsAwake",
         .reading = {.percent = 60, .lid = true},
         .settings = kDefaults,
         .state = st(ChargeMode::discharge(50)),
         .status = S::discharging(50),
         .flags = kAdapterOffAwake,
         .next = st(ChargeMode::discharge(50))},
        {.name = "dischargeIgnoresHeat",
         .reading = {.percent = 60, .tempC = 40},
         .settings = kHeat35,
         .state = st(ChargeMode::discharge(50)),
         .status = S::discharging(50),
         .flags = kAdapterOff,
         .next = st(ChargeMode::discharge(50))},
        {.name = "dischargeFinishesAtTarget",
         .reading = {.percent = 50},
         .settings = kDefaults,
         .state = st(ChargeMode::discharge(50)),
         .status = S::charging(80),
         .flags = kCharge,
         .events = {E::dischargeFinished()},
         .next = st()},
        {.name = "dischargeFinishesThenHeat",
         .reading = {.percent = 45, .tempC = 36},
         .settings = kHeat35,
         .state = st(ChargeMode::discharge(50)),
         .status = S::heatProtection(36),
         .flags = kInhibit,
         .events = {E::dischargeFinished(), E::heatProtectionStarted()},
         .next = st(ChargeMode::normal(), false, {}, true)},

        // 7/8. Heat Guard with hysteresis.
        {.name = "heatStartsAtMax",
         .reading = {.percent = 70, .tempC = 35.0},
         .settings = kHeat35,
         .state = st(),
         .status = S::heatProtection(35.0),
         .flags = kInhibit,
         .events = {E::heatProtectionStarted()},
         .next = st(ChargeMode::normal(), false, {}, true)},
        {.name = "heatBelowMaxDoesNotStart",
         .reading = {.percent = 70, .tempC = 34.9},
         .settings = kHeat35,
         .state = st(),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "heatPauseHoldsInsideHysteresis",
         .reading = {.percent = 70, .tempC = 34.6},
         .settings = kHeat35,
         .state = st(ChargeMode::normal(), false, {}, true),
         .status = S::heatProtection(34.6),
         .flags = kInhibit,
         .next = st(ChargeMode::normal(), false, {}, true)},
        {.name = "heatPauseEndsHalfADegreeBelow",
         .reading = {.percent = 70, .tempC = 34.5},
         .settings = kHeat35,
         .state = st(ChargeMode::normal(), false, {}, true),
         .status = S::charging(80),
         .flags = kCharge,
         .events = {E::heatProtectionEnded()},
         .next = st()},
        {.name = "heatPauseEndsIntoLimitRules",
         .reading = {.percent = 80, .tempC = 30},
         .settings = kHeat35,
         .state = st(ChargeMode::normal(), false, {}, true),
         .previous = S::heatProtection(35),
         .status = S::holding(80),
         .flags = kInhibit,
         .events = {E::heatProtectionEnded()},
         .next = hold80},
        {.name = "heatPauseLeavesHoldFields",
         .reading = {.percent = 78, .tempC = 36},
         .settings = kHeat35,
         .state = st(ChargeMode::normal(), true, 80, true),
         .status = S::heatProtection(36),
         .flags = kInhibit,
         .next = st(ChargeMode::normal(), true, 80, true)},
        {.name = "heatGuardSwitchedOffEndsPause",
         .reading = {.percent = 70, .tempC = 50},
         .settings = kDefaults,
         .state = st(ChargeMode::normal(), false, {}, true),
         .status = S::charging(80),
         .flags = kCharge,
         .events = {E::heatProtectionEnded()},
         .next = st()},
        {.name = "heatGuardOffNeverStarts",
         .reading = {.percent = 70, .tempC = 60},
         .settings = kDefaults,
         .state = st(),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "heatPauseYieldsToAutoDischarge",
         .reading = {.percent = 85, .tempC = 36},
         .settings = kHeatAuto,
         .state = st(),
         .status = S::discharging(80),
         .flags = kAdapterOff,
         .events = {E::heatProtectionStarted()},
         .next = st(ChargeMode::normal(), false, {}, true)},
        {.name = "heatPauseWithoutAdapterSwitch",
         .reading = {.percent = 85, .tempC = 36},
         .settings = kHeatAuto,
         .state = st(ChargeMode::normal(), false, {}, true),
         .canSwitch = false,
         .status = S::heatProtection(36),
         .flags = kInhibit,
         .next = st(ChargeMode::normal(), false, {}, true)},
        {.name = "heatPauseAtLimitNoDischarge",
         .reading = {.percent = 80, .tempC = 36},
         .settings = kHeatAuto,
         .state = st(ChargeMode::normal(), false, {}, true),
         .status = S::heatProtection(36),
         .flags = kInhibit,
         .next = st(ChargeMode::normal(), false, {}, true)},

        // 9. Automatic discharge.
        {.name = "autoDischargeToLimit",
         .reading = {.percent = 85, .lid = true},
         .settings = kAutoDischarge,
         .state = st(),
         .status = S::discharging(80),
         .flags = kAdapterOffAwake,
         .next = st()},
        {.name = "autoDischargeNeedsAdapterSwitch",
         .reading = {.percent = 85},
         .settings = kAutoDischarge,
         .state = st(),
         .canSwitch = false,
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "autoDischargeNotAtLimit",
         .reading = {.percent = 80},
         .settings = kAutoDischarge,
         .state = st(),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "autoDischargeUsesClampedLimit",
         .reading = {.percent = 25},
         .settings = limit(5, kAutoDischarge),
         .state = st(),
         .status = S::discharging(20),
         .flags = kAdapterOff,
         .next = st()},

        // 10. Limit below 100: the hold and its band.
        {.name = "limitReachedAfterCharging",
         .reading = {.percent = 80},
         .settings = kDefaults,
         .state = st(),
         .previous = S::charging(80),
         .status = S::holding(80),
         .flags = kInhibit,
         .events = {E::limitReached()},
         .next = hold80},
        {.name = "limitReachedAfterChargingToFull",
         .reading = {.percent = 82},
         .settings = kDefaults,
         .state = st(),
         .previous = S::charging(100),
         .status = S::holding(80),
         .flags = kInhibit,
         .events = {E::limitReached()},
         .next = hold80},
        {.name = "holdAgainWithoutEvent",
         .reading = {.percent = 80},
         .settings = kDefaults,
         .state = hold80,
         .previous = S::holding(80),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "noEventFromSailing",
         .reading = {.percent = 80},
         .settings = kDrift5,
         .state = st(),
         .previous = S::sailing(75),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "holdKeptOnePointBelow",
         .reading = {.percent = 79},
         .settings = kDefaults,
         .state = hold80,
         .previous = S::holding(80),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "holdEndsTwoPointsBelow",
         .reading = {.percent = 78},
         .settings = kDefaults,
         .state = hold80,
         .previous = S::holding(80),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "driftSailsDownTo76",
         .reading = {.percent = 76},
         .settings = kDrift5,
         .state = hold80,
         .status = S::sailing(75),
         .flags = kInhibit,
         .next = hold80},
        {.name = "driftChargesAt75",
         .reading = {.percent = 75},
         .settings = kDrift5,
         .state = hold80,
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "noHoldBelow20",
         .reading = {.percent = 19},
         .settings = limit(20),
         .state = st(ChargeMode::normal(), true, 20),
         .status = S::charging(20),
         .flags = kCharge,
         .next = st()},
        {.name = "limitBelow20ActsAs20",
         .reading = {.percent = 20},
         .settings = limit(10),
         .state = st(),
         .previous = S::charging(20),
         .status = S::holding(20),
         .flags = kInhibit,
         .events = {E::limitReached()},
         .next = st(ChargeMode::normal(), true, 20)},
        {.name = "holdWithoutRecordedLimitIsKept",
         .reading = {.percent = 79},
         .settings = kDefaults,
         .state = st(ChargeMode::normal(), true),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = st(ChargeMode::normal(), true)},
        {.name = "raisedLimitEndsHold",
         .reading = {.percent = 75},
         .settings = kDefaults,
         .state = st(ChargeMode::normal(), true, 70),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "loweredLimitKeepsHold",
         .reading = {.percent = 79},
         .settings = kDefaults,
         .state = st(ChargeMode::normal(), true, 90),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = st(ChargeMode::normal(), true, 90)},
        {.name = "aboveLimitHoldsAndRecords",
         .reading = {.percent = 90},
         .settings = kDefaults,
         .state = st(ChargeMode::normal(), true, 90),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "chargingKeepsAwakeWhenAsked",
         .reading = {.percent = 60},
         .settings = awakeUntilLimit(kDefaults),
         .state = st(),
         .status = S::charging(80),
         .flags = kChargeAwake,
         .next = st()},
        {.name = "holdingNeverKeepsAwake",
         .reading = {.percent = 80},
         .settings = awakeUntilLimit(kDefaults),
         .state = hold80,
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        // A Drift level outside what the settings pages offer is taken as stored; only the
        // floor of 20 % bounds the hold.
        {.name = "driftBeyondOfferedRangeSails",
         .reading = {.percent = 51},
         .settings = limit(80, {.sailingEnabled = true, .sailingLevel = 30}),
         .state = hold80,
         .status = S::sailing(50),
         .flags = kInhibit,
         .next = hold80},
        {.name = "driftBeyondOfferedRangeResumes",
         .reading = {.percent = 50},
         .settings = limit(80, {.sailingEnabled = true, .sailingLevel = 30}),
         .state = hold80,
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "hugeDriftLevelHoldsDownTo20",
         .reading = {.percent = 20},
         .settings = limit(80, {.sailingEnabled = true, .sailingLevel = INT_MAX}),
         .state = hold80,
         .status = S::sailing(80 - INT_MAX),
         .flags = kInhibit,
         .next = hold80},
        {.name = "hugeDriftLevelChargesBelow20",
         .reading = {.percent = 19},
         .settings = limit(80, {.sailingEnabled = true, .sailingLevel = INT_MAX}),
         .state = hold80,
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "zeroDriftLevelNeverHoldsBelowLimit",
         .reading = {.percent = 79},
         .settings = {.sailingEnabled = true, .sailingLevel = 0},
         .state = hold80,
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "negativeDriftLevelNeverHolds",
         .reading = {.percent = 79},
         .settings = {.sailingEnabled = true, .sailingLevel = INT_MIN},
         .state = hold80,
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},

        // 11. Limit 100 (as set).
        {.name = "limit100KeepsAwakeUntilFull",
         .reading = {.percent = 97},
         .settings = awakeUntilLimit(kLimit100),
         .state = st(),
         .status = S::charging(100),
         .flags = kChargeAwake,
         .next = st()},
        {.name = "limit100FullLetsSleep",
         .reading = {.percent = 100, .full = true},
         .settings = awakeUntilLimit(kLimit100),
         .state = st(),
         .previous = S::charging(100),
         .status = S::charging(100),
         .flags = kCharge,
         .next = st()},
        {.name = "limitAbove100LeavesHoldFields",
         .reading = {.percent = 95},
         .settings = limit(150),
         .state = hold80,
         .status = S::charging(100),
         .flags = kCharge,
         .next = hold80},

        // The level the rules see.
        {.name = "hardwarePercentRoundsHalfUp",
         .reading = {.percent = 78, .raw = 79.5},
         .settings = hardware(),
         .state = st(),
         .previous = S::charging(80),
         .status = S::holding(80),
         .flags = kInhibit,
         .events = {E::limitReached()},
         .next = hold80},
        {.name = "hardwarePercentRoundsDown",
         .reading = {.percent = 80, .raw = 79.49},
         .settings = hardware(),
         .state = st(),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "hardwarePercentCanReachFloor",
         .reading = {.percent = 50, .raw = 9.6},
         .settings = hardware(),
         .state = st(),
         .status = S::safetyFloor(),
         .flags = kCharge,
         .next = st()},
        {.name = "macOSPercentWhenNotAsked",
         .reading = {.percent = 80, .raw = 20.0},
         .settings = kDefaults,
         .state = st(),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "rawNaNFallsBackToPercent",
         .reading = {.percent = 80, .raw = std::nan("")},
         .settings = hardware(),
         .state = st(),
         .status = S::holding(80),
         .flags = kInhibit,
         .next = hold80},
        {.name = "rawInfinityFallsBack",
         .reading = {.percent = 70, .raw = std::numeric_limits<double>::infinity()},
         .settings = hardware(),
         .state = st(),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "rawBeyondIntFallsBack",
         .reading = {.percent = 70, .raw = 1e20},
         .settings = hardware(),
         .state = st(),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "rawBelowIntFallsBack",
         .reading = {.percent = 70, .raw = -1e20},
         .settings = hardware(),
         .state = st(),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
        {.name = "rawJustPastIntMaxFallsBack",
         .reading = {.percent = 70, .raw = 2147483647.5},
         .settings = hardware(),
         .state = st(),
         .status = S::charging(80),
         .flags = kCharge,
         .next = st()},
    };
}

// Holds no members, because decide gets all it needs as arguments. Each row of the table becomes a
// separate test, so one failing case does not hide the others.
class Decide : public ::testing::TestWithParam<DecideCase> {};

// Checks with EXPECT rather than ASSERT so that a wrong rule shows its whole effect on status,
// flags, events and state in a single run.
TEST_P(Decide, StatusFlagsEventsAndNextState) {
    const auto& c = GetParam();
    // The result unpacks in declaration order, decision first and state second. Passing kNow here
    // matches the snapshot's timestamp and makes ago(3600) exactly one hour old, the point at
    // which the full hold ends.
    auto [decision, next] = ChargeController::decide(snapshotOf(c.reading), c.settings, c.state,
                                                     c.previous, kNow, c.canSwitch);
    // The number inside the status matters as much as its kind. With a huge drift level the
    // expected sailing target is 80 - INT_MAX, which is -2147483567 and still fits an int. A level
    // of INT_MIN would overflow in the same subtraction, and its case expects plain charging at 79
    // %.
    EXPECT_EQ(decision.status, c.status);
    // On battery this follows the level alone: 79 % with limit 80 is allowed and 80 % is not, even
    // when the state still carried a hold or a heat pause.
    EXPECT_EQ(decision.chargingAllowed, c.flags.allowed) << "charging allowed";
    EXPECT_EQ(decision.adapterEnabled, c.flags.adapter) << "adapter enabled";
    EXPECT_EQ(decision.keepAwake, c.flags.awake) << "keep awake";
    // Order counts when one decision passes through several steps. At 15 % with a full hold begun
    // 7200 seconds ago, the hour is over, so the phase moves to dischargeToLow; 15 % already
    // satisfies that step, so it moves on to rechargeToFull. Both changes must be reported, in
    // that order.
    EXPECT_EQ(decision.events, c.events);
    // Catches side effects the status hides. Full Sail at 45 degrees, for instance, must return
    // the stored hold and heat pause unchanged, whereas unplugging clears both without announcing
    // the end of the pause.
    EXPECT_EQ(next, c.next);
}

INSTANTIATE_TEST_SUITE_P(Rules, Decide, ::testing::ValuesIn(decisionCases()),
                         [](const auto& info) { return info.param.name; });

// A temperature that is not a number neither starts nor ends a pause.
TEST(DecideHeat, NotANumberChangesNothing) {
    // Comparisons such as >= and <= with NaN are false, so a threshold test written in its negated
    // form would flip the result. Both directions are checked below for that reason: from no pause
    // and from a running one.
    const double nan = std::nan("");
    auto fresh = ChargeController::decide(snapshotOf({.percent = 70, .tempC = nan}), kHeat35, st(),
                                          {}, kNow, true);
    EXPECT_EQ(fresh.decision.status, S::charging(80));
    EXPECT_TRUE(fresh.decision.events.empty());

    // The pause must outlast an unreadable temperature. Ending it would resume charging without
    // evidence that the battery has cooled to 34.5.
    const auto paused = st(ChargeMode::normal(), false, {}, true);
    auto held = ChargeController::decide(snapshotOf({.percent = 70, .tempC = nan}), kHeat35, paused,
                                         {}, kNow, true);
    // The status is taken apart instead of compared as a whole, because it carries the NaN reading
    // and NaN is not equal to itself.
    auto* heat = held.decision.status.as<S::HeatProtection>();
    // ASSERT ends the test here if the status is of another kind, since the next check
    // dereferences the pointer.
    ASSERT_NE(heat, nullptr);
    EXPECT_TRUE(std::isnan(heat->tempC));
    EXPECT_TRUE(held.decision.events.empty());
    EXPECT_EQ(held.state, paused);
}

// The worked examples, replayed decision by decision with the state carried along.
struct Step {
    // The other reading fields keep their defaults: plugged in, not full, 30 degrees. A replay
    // therefore exercises the limit band alone.
    int percent;
    ChargeStatus status;
    std::vector<ChargeEvent> events;
};

// Runs a sequence as a caller would, handing each result to the next call. This covers what single
// cases cannot: that the state decide returns leads to the right answer one step later.
void replay(const ChargeSettings& settings, const std::vector<Step>& steps) {
    ControllerState state;
    // Starts as if the battery had been charging towards the limit, so a first step at the limit
    // announces limitReached. With no previous status the hold would begin silently.
    std::optional<ChargeStatus> previous = S::charging(settings.effectiveLimit());
    for (const auto& step : steps) {
        auto [decision, next] = ChargeController::decide(snapshotOf({.percent = step.percent}),
                                                         settings, state, previous, kNow, true);
        // The level is added to the message because one percentage can occur twice in a replay
        // with different answers. The message alone does not tell the two apart; the expected
        // status does.
        EXPECT_EQ(decision.status, step.status) << "at " << step.percent;
        EXPECT_EQ(decision.events, step.events) << "at " << step.percent;
        // State and status must both be carried on. The state tells 79 % inside a hold from 79 %
        // on the way up, and the status tells a newly reached limit from a continuing hold.
        state = next;
        previous = decision.status;
    }
}

TEST(DecideBand, HoldWithoutDriftResumesTwoPointsBelow) {
    // The level 79 appears twice on purpose. Coming down from 80 it still holds, but after 78 has
    // ended the hold it charges until 80 is reached again, which produces a second limitReached.
    // Without this memory, charging would switch on and off around a single point.
    replay(kDefaults, {{80, S::holding(80), {E::limitReached()}},
                       {79, S::holding(80), {}},
                       {78, S::charging(80), {}},
                       {79, S::charging(80), {}},
                       {80, S::holding(80), {E::limitReached()}}});
}

TEST(DecideBand, DriftSailsDownToItsLevel) {
    // At 80 the status is holding, and one point lower it becomes sailing with 75, the level where
    // charging resumes. After 75 has ended the hold, 76 charges instead of sailing, although the
    // same level sailed one step earlier.
    replay(kDrift5, {{80, S::holding(80), {E::limitReached()}},
                     {79, S::sailing(75), {}},
                     {78, S::sailing(75), {}},
                     {77, S::sailing(75), {}},
                     {76, S::sailing(75), {}},
                     {75, S::charging(80), {}},
                     {76, S::charging(80), {}}});
}

// Follows a full calibration on a moving clock, from the first charge to the hold at the limit. It
// checks that the start time stored in one step is the one used for the hour in later decisions.
TEST(DecideCalibration, RunsThroughAllFiveStepsAndCompletes) {
    const ChargeSettings settings;  // limit 80
    // Just the mode is given, so hold, recorded limit and heat pause begin at their defaults.
    ControllerState state{calib(P::chargeToFull())};
    Date now = kNow;
    struct Tick {
        // Relative times keep the rows readable. Summed up, the ticks fall at 0, 60, 3659, 3660,
        // 4260, 4860, 7860, 9660 and 9720 seconds after kNow.
        double advance;  // seconds since the previous tick
        Reading reading;
        ChargeStatus status;
        std::vector<ChargeEvent> events;
    };
    // The moment of the second tick, when the battery first reports full. The hold must start from
    // it and not from kNow: at 3659 seconds after kNow the hold has lasted 3599 and continues, and
    // one second later it ends.
    const Date fullAt = addSeconds(kNow, 60);
    // Levels are picked at the edges of the steps. 15 % ends the discharge, 81 % is one point
    // short of finishing the return to limit 80, and at 80 % the same decision completes
    // calibration and already answers with holding(80). The unplugged row shows onBattery but must
    // not lose the step, otherwise the 15 % row could not move on to recharging.
    const std::vector<Tick> ticks = {
        {0, {.percent = 97}, S::calibrating(P::chargeToFull()), {}},
        {60,
         {.percent = 100, .full = true},
         S::calibrating(P::holdFull(fullAt)),
         {E::calibrationPhaseChanged(P::holdFull(fullAt))}},
        {3599, {.percent = 100, .full = true}, S::calibrating(P::holdFull(fullAt)), {}},
        {1,
         {.percent = 100, .full = true},
         S::calibrating(P::dischargeToLow()),
         {E::calibrationPhaseChanged(P::dischargeToLow())}},
        // Unplugging mid-way keeps the step and lets the battery charge.
        {600, {.percent = 60, .plugged = false}, S::onBattery(), {}},
        {600,
         {.percent = 15},
         S::calibrating(P::rechargeToFull()),
         {E::calibrationPhaseChanged(P::rechargeToFull())}},
        {3000,
         {.percent = 100, .full = true},
         S::calibrating(P::returnToLimit()),
         {E::calibrationPhaseChanged(P::returnToLimit())}},
        {1800, {.percent = 81}, S::calibrating(P::returnToLimit()), {}},
        {60, {.percent = 80}, S::holding(80), {E::calibrationCompleted()}},
    };
    // Empty at first, as on the first decision after a start. By the last tick it is a calibrating
    // status, so the hold begins with calibrationCompleted and without limitReached.
    std::optional<ChargeStatus> previous;
    for (const auto& tick : ticks) {
        // The clock moves before the decision, so `advance` is the time that led up to this row's
        // reading. The first row uses 0 to decide at kNow itself.
        now = addSeconds(now, tick.advance);
        auto [decision, next] = ChargeController::decide(snapshotOf(tick.reading), settings, state,
                                                         previous, now, true);
        EXPECT_EQ(decision.status, tick.status) << "at " << tick.reading.percent;
        EXPECT_EQ(decision.events, tick.events) << "at " << tick.reading.percent;
        state = next;
        previous = decision.status;
    }
    // Completion must leave an ordinary hold behind, with its limit recorded. Otherwise the next
    // reading of 79 % would start charging at once.
    EXPECT_EQ(state, st(ChargeMode::normal(), true, 80));
}

// The light for each situation under each behaviour.
struct LightCase {
    // Goes into the failure message, since the cases run in one loop inside a single test.
    std::string name;
    Reading reading;
    ControllerState state;
    // Everything but the LED behaviour and the manual light, which the loops fill in afterwards.
    ChargeSettings base;
    MagSafeLEDMode indicated;  // under indicateState
};

// Tries each situation under each LED behaviour and with two manual lights. The table lists just
// the light for indicateState; the expectations for the other behaviours are derived in the loop.
TEST(DecideLight, PerStatusAndBehaviour) {
    // The three lights differ from each other and from system and off. A mix-up between charging,
    // holding and discharging, or a fall back to a fixed light, therefore shows up as a mismatch.
    ChargeSettings lights;
    lights.chargingLight = MagSafeLEDMode::orange;
    lights.holdingLight = MagSafeLEDMode::green;
    lights.dischargingLight = MagSafeLEDMode::orangeBlink;
    // Adds the three lights to settings that a situation needs for other reasons, such as a heat
    // maximum or a drift level. Settings left with their default lights would not match the table.
    auto with = [&](ChargeSettings s) {
        s.chargingLight = lights.chargingLight;
        s.holdingLight = lights.holdingLight;
        s.dischargingLight = lights.dischargingLight;
        return s;
    };
    // These repeat the values set above instead of reading them back, so a change to one of the
    // lights has to be made in both places.
    const auto charging = MagSafeLEDMode::orange;
    const auto holding = MagSafeLEDMode::green;
    const auto discharging = MagSafeLEDMode::orangeBlink;
    // A full battery shows the holding light even when the status still says charging, topUp or
    // safetyFloor. Compare topUp at 90 %, which is orange, with topUpFull, which is green. During
    // calibration the light follows what the step does: the steps that drain show the discharging
    // light, and the full hold shows the holding one.
    const std::vector<LightCase> cases = {
        {"onBattery", {.percent = 50, .plugged = false}, st(), lights, MagSafeLEDMode::system},
        {"safetyFloor", {.percent = 5}, st(), lights, charging},
        {"safetyFloorFull", {.percent = 5, .full = true}, st(), lights, holding},
        {"chargeToFull", {.percent = 90}, st(calib(P::chargeToFull())), lights, charging},
        {"holdFullAtFull",
         {.percent = 100, .full = true},
         st(calib(P::holdFull(kNow))),
         lights,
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
        // Read from the case's input and not from the decision, so that the expectation stays
        // independent of the code under test.
        const bool onBattery = !c.reading.plugged;
        for (auto behaviour : kAllLEDBehaviors) {
            // Two values prove both directions: under manual the light must follow this setting,
            // and under the other behaviours it must make no difference.
            for (auto manual : {MagSafeLEDMode::off, MagSafeLEDMode::orange}) {
                ChargeSettings s = c.base;
                s.ledBehavior = behaviour;
                s.manualLED = manual;
                auto [decision, next] =
                    ChargeController::decide(snapshotOf(c.reading), s, c.state, {}, kNow, true);
                // Starts from the indicateState light and is replaced where another behaviour
                // applies. A behaviour newly added to kAllLEDBehaviors would be held to the
                // indicateState light until it gets a branch here.
                MagSafeLEDMode expected = c.indicated;
                // Checked first because being unplugged outranks the behaviour: even alwaysOff and
                // manual give the light back to the system.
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
    // Relies on the default behaviour being indicateState. The values are different from those of
    // the previous test, so a light hard-coded to match that table would fail here. Here system is
    // an ordinary configured choice, not a sign of running on battery.
    s.chargingLight = MagSafeLEDMode::system;
    s.holdingLight = MagSafeLEDMode::orangeBlink;
    s.dischargingLight = MagSafeLEDMode::off;
    // 60 % is below the default limit of 80, so the status is charging and its configured light
    // must come out.
    EXPECT_EQ(
        ChargeController::decide(snapshotOf({.percent = 60}), s, st(), {}, kNow, true).decision.led,
        MagSafeLEDMode::system);
    // 80 % reaches the limit and holds. No previous status is given, which suppresses the event
    // but has no influence on the light.
    EXPECT_EQ(
        ChargeController::decide(snapshotOf({.percent = 80}), s, st(), {}, kNow, true).decision.led,
        MagSafeLEDMode::orangeBlink);
    // The level is the same 60 % as in the first check, but the mode discharges to 50, so the
    // change of light comes from the mode alone.
    EXPECT_EQ(ChargeController::decide(snapshotOf({.percent = 60}), s,
                                       st(ChargeMode::discharge(50)), {}, kNow, true)
                  .decision.led,
              MagSafeLEDMode::off);
}

// Covers the limit derived from mode and settings alone. No reading takes part, so the result
// stays the same for as long as the mode and the limit do.
TEST(FirmwareLimit, FollowsTheMode) {
    struct Case {
        ChargeMode mode;
        // The limit as stored, before any clamping. Several rows use 60 so that a result of 100
        // clearly comes from the mode and not from the setting.
        int chargeLimit;
        int expected;
    };
    // Normal mode clamps to 20 through 100, so 5 gives 20 and 150 gives 100. A discharge keeps the
    // set limit of 60 and does not use its own target of 40. Full Sail and the first four
    // calibration steps lift the limit to 100, including dischargeToLow, which is followed by a
    // recharge to full. In returnToLimit the set limit applies again.
    const Case cases[] = {
        {ChargeMode::normal(), 80, 80},        {ChargeMode::normal(), 5, 20},
        {ChargeMode::normal(), 150, 100},      {ChargeMode::topUp(), 60, 100},
        {ChargeMode::discharge(40), 60, 60},   {calib(P::chargeToFull()), 60, 100},
        {calib(P::holdFull(kNow)), 60, 100},   {calib(P::dischargeToLow()), 60, 100},
        {calib(P::rechargeToFull()), 60, 100}, {calib(P::returnToLimit()), 60, 60},
    };
    for (const auto& c : cases) {
        // Printing the mode on failure identifies the row, because the same limit of 60 occurs
        // with several modes.
        EXPECT_EQ(ChargeController::firmwareLimit(c.mode, limit(c.chargeLimit)), c.expected)
            << c.mode;
    }
}

}  // namespace
}  // namespace tw::core
