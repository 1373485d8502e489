/*
 * Turns statuses, events and whole decisions into one-line text; the decision's operator streams
 * its status and events through the other two, so a format change there shows up in its output
 * too.
 */
#include "core/charge/ChargeDecision.hpp"

#include <ostream>

#include "core/charge/Describe.hpp"

namespace tw::core {

std::ostream& operator<<(std::ostream& out, const ChargeStatus& status) {
    out << status.caseName();
    // The variant holds one case at a time, so at most one branch runs; `onBattery`, `topUp` and
    // `safetyFloor` match none and print as the bare name. A new case with a payload would still
    // compile without a branch here, but its payload would be missing from the text.
    if (auto* s = status.as<ChargeStatus::Charging>()) {
        out << "(target: " << describe::integer(s->target) << ")";
    } else if (auto* s = status.as<ChargeStatus::Holding>()) {
        out << "(at: " << describe::integer(s->at) << ")";
    } else if (auto* s = status.as<ChargeStatus::Sailing>()) {
        out << "(resumeAt: " << describe::integer(s->resumeAt) << ")";
    } else if (auto* s = status.as<ChargeStatus::HeatProtection>()) {
        out << "(tempC: " << describe::number(s->tempC) << ")";
    } else if (auto* s = status.as<ChargeStatus::Discharging>()) {
        out << "(target: " << describe::integer(s->target) << ")";
    } else if (auto* s = status.as<ChargeStatus::Calibrating>()) {
        out << "(" << s->phase << ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const ChargeEvent& event) {
    out << event.caseName();
    if (auto* e = event.as<ChargeEvent::CalibrationPhaseChanged>()) out << "(" << e->phase << ")";
    return out;
}

std::ostream& operator<<(std::ostream& out, const ChargeDecision& d) {
    out << "ChargeDecision(chargingAllowed: " << describe::boolean(d.chargingAllowed)
        << ", adapterEnabled: " << describe::boolean(d.adapterEnabled)
        << ", keepAwake: " << describe::boolean(d.keepAwake) << ", led: " << shared::caseName(d.led)
        << ", status: " << d.status << ", events: [";
    // The separator goes before each entry except the first, so no events print as `[]` and two as
    // `[heatProtectionEnded, limitReached]`, in the order raised.
    for (std::size_t i = 0; i < d.events.size(); ++i) {
        if (i > 0) out << ", ";
        out << d.events[i];
    }
    return out << "])";
}

}  // namespace tw::core
