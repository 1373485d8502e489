#pragma once

// What comes next after the current status, for the user: where charging resumes, the target and
// how long until it is reached, when Heat Guard lets go. Computed on demand, never stored.

#include <iosfwd>
#include <optional>
#include <variant>

#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/util/CaseEnum.hpp"

namespace tw::core {

struct ChargeOutlook : CaseEnum<ChargeOutlook> {
    // Charging resumes when the level has fallen to `percent`.
    struct ResumesAt {
        int percent;
        bool operator==(const ResumesAt&) const = default;
    };
    // The level is drifting down; charging will bring it back to `limit`.
    struct ChargesBackTo {
        int limit;
        bool operator==(const ChargesBackTo&) const = default;
    };
    // Moving towards `target`, about `minutes` away when an estimate exists.
    struct Reaches {
        int target;
        std::optional<int> minutes;
        bool operator==(const Reaches&) const = default;
    };
    // Heat Guard lets charging resume once the battery has cooled to `celsius`.
    struct ResumesBelow {
        double celsius;
        bool operator==(const ResumesBelow&) const = default;
    };
    // A full Full Sail: the limit applies again after unplugging.
    struct BackToLimitAfterUnplug {
        int limit;
        bool operator==(const BackToLimitAfterUnplug&) const = default;
    };
    // On battery: the limit applies once plugged in.
    struct LimitWhenPluggedIn {
        int limit;
        bool operator==(const LimitWhenPluggedIn&) const = default;
    };
    struct Calibration {
        CalibrationPhase phase;
        bool operator==(const Calibration&) const = default;
    };

    using Case = std::variant<ResumesAt, ChargesBackTo, Reaches, ResumesBelow,
                              BackToLimitAfterUnplug, LimitWhenPluggedIn, Calibration>;
    static constexpr CaseNames<Case> caseNames{
        "resumesAt",          "chargesBackTo", "reaches", "resumesBelow", "backToLimitAfterUnplug",
        "limitWhenPluggedIn", "calibration"};

    Case value;

    ChargeOutlook() = default;
    ChargeOutlook(Case value) : value(std::move(value)) {}

    static ChargeOutlook resumesAt(int percent) { return {ResumesAt{percent}}; }
    static ChargeOutlook chargesBackTo(int limit) { return {ChargesBackTo{limit}}; }
    static ChargeOutlook reaches(int target, std::optional<int> minutes) {
        return {Reaches{target, minutes}};
    }
    static ChargeOutlook resumesBelow(double celsius) { return {ResumesBelow{celsius}}; }
    static ChargeOutlook backToLimitAfterUnplug(int limit) {
        return {BackToLimitAfterUnplug{limit}};
    }
    static ChargeOutlook limitWhenPluggedIn(int limit) { return {LimitWhenPluggedIn{limit}}; }
    static ChargeOutlook calibration(CalibrationPhase phase) { return {Calibration{phase}}; }

    // The outlook for a status; none at the safety floor.
    static std::optional<ChargeOutlook> compute(const ChargeStatus& status,
                                                const std::optional<BatterySnapshot>& snapshot,
                                                const ChargeSettings& settings);

    // Whole minutes until the level reaches `target` at the present current; none when the level
    // is already there, no current flows, it flows the wrong way, or the capacity is unknown.
    // Never 0: anything under a minute and a half reads as 1.
    static std::optional<int> minutesToReach(int target, const BatterySnapshot& snapshot,
                                             const ChargeSettings& settings);
};

std::ostream& operator<<(std::ostream& out, const ChargeOutlook& outlook);

}  // namespace tw::core
