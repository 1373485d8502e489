#pragma once

// The charge controller's memory between two decisions: the special mode that runs (with the
// calibration's step), the hold at the limit and the Heat Guard pause. It is stored as JSON under
// "controllerState" after every change, so its coding is part of the stored format.

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "core/util/CaseEnum.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// One step of the five-step calibration.
struct CalibrationPhase : CaseEnum<CalibrationPhase> {
    // 1: charge until 100 % and the battery reports itself full.
    struct ChargeToFull {
        bool operator==(const ChargeToFull&) const = default;
    };
    // 2: stay plugged in at full for an hour after `since`.
    struct HoldFull {
        Date since;
        bool operator==(const HoldFull&) const = default;
    };
    // 3: adapter off, run down to 15 %.
    struct DischargeToLow {
        bool operator==(const DischargeToLow&) const = default;
    };
    // 4: charge again until 100 % and full.
    struct RechargeToFull {
        bool operator==(const RechargeToFull&) const = default;
    };
    // 5: adapter off, run down to the charge limit; then the calibration is complete.
    struct ReturnToLimit {
        bool operator==(const ReturnToLimit&) const = default;
    };

    // Alternatives in step order; the index is the step number minus one.
    using Case =
        std::variant<ChargeToFull, HoldFull, DischargeToLow, RechargeToFull, ReturnToLimit>;
    static constexpr CaseNames<Case> caseNames{"chargeToFull", "holdFull", "dischargeToLow",
                                               "rechargeToFull", "returnToLimit"};

    Case value;

    CalibrationPhase() = default;
    CalibrationPhase(Case value) : value(std::move(value)) {}

    static CalibrationPhase chargeToFull() { return {ChargeToFull{}}; }
    static CalibrationPhase holdFull(Date since) { return {HoldFull{since}}; }
    static CalibrationPhase dischargeToLow() { return {DischargeToLow{}}; }
    static CalibrationPhase rechargeToFull() { return {RechargeToFull{}}; }
    static CalibrationPhase returnToLimit() { return {ReturnToLimit{}}; }

    // 1...5.
    int step() const { return static_cast<int>(index()) + 1; }
};

// The special mode. `normal` lets the limit, Drift, Heat Guard and automatic discharge decide.
struct ChargeMode : CaseEnum<ChargeMode> {
    struct Normal {
        bool operator==(const Normal&) const = default;
    };
    // Full Sail: charge to 100 % once, until unplugged or stopped.
    struct TopUp {
        bool operator==(const TopUp&) const = default;
    };
    // Adapter switched off while plugged in until the level is at or below `target`.
    struct Discharge {
        int target;
        bool operator==(const Discharge&) const = default;
    };
    struct Calibration {
        CalibrationPhase phase;
        bool operator==(const Calibration&) const = default;
    };

    using Case = std::variant<Normal, TopUp, Discharge, Calibration>;
    static constexpr CaseNames<Case> caseNames{"normal", "topUp", "discharge", "calibration"};

    Case value;

    ChargeMode() = default;
    ChargeMode(Case value) : value(std::move(value)) {}

    static ChargeMode normal() { return {Normal{}}; }
    static ChargeMode topUp() { return {TopUp{}}; }
    static ChargeMode discharge(int target) { return {Discharge{target}}; }
    static ChargeMode calibration(CalibrationPhase phase) { return {Calibration{phase}}; }

    // A special mode runs whenever the mode is not `normal`.
    bool isSpecial() const { return !is<Normal>(); }
    // The running calibration's step, when a calibration runs.
    std::optional<CalibrationPhase> calibrationPhase() const;
};

struct ControllerState {
    ChargeMode mode;
    // The level reached the limit and charging stays paused while it drifts down within the band.
    bool sailingHold = false;
    // The clamped limit at which the current hold began.
    std::optional<int> holdLimit{};
    // Heat Guard paused charging and waits for the battery to cool.
    bool heatPaused = false;

    bool operator==(const ControllerState&) const = default;
};

// Stored form: one-key case objects, dates as reference seconds, "holdLimit" only when present.
// Decoding is strict and throws DecodingError; the store's tolerant loader supplies defaults.
nlohmann::json toJson(const CalibrationPhase& phase);
CalibrationPhase calibrationPhaseFromJson(const nlohmann::json& value);
nlohmann::json toJson(const ChargeMode& mode);
ChargeMode chargeModeFromJson(const nlohmann::json& value);
nlohmann::json toJson(const ControllerState& state);
ControllerState controllerStateFromJson(const nlohmann::json& value);

// Stored state laid over the default state's JSON; the default when nothing usable is stored.
ControllerState loadControllerState(const nlohmann::json& stored);

// Readable forms for logs and test failures, e.g. "calibration(holdFull(since: 0.0))".
std::ostream& operator<<(std::ostream& out, const CalibrationPhase& phase);
std::ostream& operator<<(std::ostream& out, const ChargeMode& mode);
std::ostream& operator<<(std::ostream& out, const ControllerState& state);

}  // namespace tw::core
