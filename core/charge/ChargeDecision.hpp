#pragma once

// What one decision of the charge controller asks of the hardware, why (the status) and what
// happened in it (the events). These live in memory only; nothing here is stored.

#include <iosfwd>
#include <variant>
#include <vector>

#include "core/charge/ControllerState.hpp"
#include "core/util/CaseEnum.hpp"
#include "shared/MagSafeLEDMode.hpp"

namespace tw::core {

// The payload members below carry no default initialisers on purpose: that keeps the variants
// default-constructible (value-initialised) while their enclosing types are still incomplete.
struct ChargeStatus : CaseEnum<ChargeStatus> {
    // Charging towards `target` (the limit, or 100).
    struct Charging {
        int target;
        bool operator==(const Charging&) const = default;
    };
    // Charging paused at or just below the limit `at`; the adapter powers the Mac.
    struct Holding {
        int at;
        bool operator==(const Holding&) const = default;
    };
    // Drift: charging paused while the level sinks; it resumes at `resumeAt`.
    struct Sailing {
        int resumeAt;
        bool operator==(const Sailing&) const = default;
    };
    // Heat Guard pause; the battery temperature when decided (compared exactly).
    struct HeatProtection {
        double tempC;
        bool operator==(const HeatProtection&) const = default;
    };
    // Adapter switched off, running down to `target`.
    struct Discharging {
        int target;
        bool operator==(const Discharging&) const = default;
    };
    struct Calibrating {
        CalibrationPhase phase;
        bool operator==(const Calibrating&) const = default;
    };
    struct OnBattery {
        bool operator==(const OnBattery&) const = default;
    };
    struct TopUp {
        bool operator==(const TopUp&) const = default;
    };
    // Plugged in at the safety floor or below: charging whatever the modes say.
    struct SafetyFloor {
        bool operator==(const SafetyFloor&) const = default;
    };

    using Case = std::variant<Charging, Holding, Sailing, HeatProtection, Discharging, Calibrating,
                              OnBattery, TopUp, SafetyFloor>;
    static constexpr CaseNames<Case> caseNames{"charging",       "holding",     "sailing",
                                               "heatProtection", "discharging", "calibrating",
                                               "onBattery",      "topUp",       "safetyFloor"};

    Case value;

    ChargeStatus() = default;
    ChargeStatus(Case value) : value(std::move(value)) {}

    static ChargeStatus charging(int target) { return {Charging{target}}; }
    static ChargeStatus holding(int at) { return {Holding{at}}; }
    static ChargeStatus sailing(int resumeAt) { return {Sailing{resumeAt}}; }
    static ChargeStatus heatProtection(double tempC) { return {HeatProtection{tempC}}; }
    static ChargeStatus discharging(int target) { return {Discharging{target}}; }
    static ChargeStatus calibrating(CalibrationPhase phase) { return {Calibrating{phase}}; }
    static ChargeStatus onBattery() { return {OnBattery{}}; }
    static ChargeStatus topUp() { return {TopUp{}}; }
    static ChargeStatus safetyFloor() { return {SafetyFloor{}}; }
};

struct ChargeEvent : CaseEnum<ChargeEvent> {
    // A calibration step was entered (the new step).
    struct CalibrationPhaseChanged {
        CalibrationPhase phase;
        bool operator==(const CalibrationPhaseChanged&) const = default;
    };
    struct LimitReached {
        bool operator==(const LimitReached&) const = default;
    };
    struct DischargeFinished {
        bool operator==(const DischargeFinished&) const = default;
    };
    struct TopUpEnded {
        bool operator==(const TopUpEnded&) const = default;
    };
    struct CalibrationCompleted {
        bool operator==(const CalibrationCompleted&) const = default;
    };
    struct HeatProtectionStarted {
        bool operator==(const HeatProtectionStarted&) const = default;
    };
    struct HeatProtectionEnded {
        bool operator==(const HeatProtectionEnded&) const = default;
    };
    // Raised by the engine's stall watch, never by a decision.
    struct ChargingStalled {
        bool operator==(const ChargingStalled&) const = default;
    };

    using Case = std::variant<CalibrationPhaseChanged, LimitReached, DischargeFinished, TopUpEnded,
                              CalibrationCompleted, HeatProtectionStarted, HeatProtectionEnded,
                              ChargingStalled>;
    static constexpr CaseNames<Case> caseNames{"calibrationPhaseChanged", "limitReached",
                                               "dischargeFinished",       "topUpEnded",
                                               "calibrationCompleted",    "heatProtectionStarted",
                                               "heatProtectionEnded",     "chargingStalled"};

    Case value;

    ChargeEvent() = default;
    ChargeEvent(Case value) : value(std::move(value)) {}

    static ChargeEvent calibrationPhaseChanged(CalibrationPhase phase) {
        return {CalibrationPhaseChanged{phase}};
    }
    static ChargeEvent limitReached() { return {LimitReached{}}; }
    static ChargeEvent dischargeFinished() { return {DischargeFinished{}}; }
    static ChargeEvent topUpEnded() { return {TopUpEnded{}}; }
    static ChargeEvent calibrationCompleted() { return {CalibrationCompleted{}}; }
    static ChargeEvent heatProtectionStarted() { return {HeatProtectionStarted{}}; }
    static ChargeEvent heatProtectionEnded() { return {HeatProtectionEnded{}}; }
    static ChargeEvent chargingStalled() { return {ChargingStalled{}}; }
};

struct ChargeDecision {
    // false asks the hardware to inhibit charging.
    bool chargingAllowed = true;
    // false asks the hardware to switch the adapter off, so the battery powers the Mac.
    bool adapterEnabled = true;
    bool keepAwake = false;
    shared::MagSafeLEDMode led = shared::MagSafeLEDMode::system;
    ChargeStatus status;
    // In the order they happened; the order is part of equality.
    std::vector<ChargeEvent> events;

    bool operator==(const ChargeDecision&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ChargeStatus& status);
std::ostream& operator<<(std::ostream& out, const ChargeEvent& event);
std::ostream& operator<<(std::ostream& out, const ChargeDecision& decision);

}  // namespace tw::core
