/*
 * Turns the controller's state into JSON and back, and into readable text. Each direction is
 * nested: the state's function hands the mode on, and the mode's function hands the calibration
 * phase on, so a layer handles only its own fields. Encoding writes the case name and decoding
 * looks it up in the same `caseNames` table, so renaming a case there makes data stored under the
 * old name undecodable. `loadControllerState` wraps the strict decoder and falls back to a default
 * state.
 */
#include "core/charge/ControllerState.hpp"

#include <ostream>

#include "core/charge/Describe.hpp"
#include "core/json/Json.hpp"

namespace tw::core {

using json::Json;

std::optional<CalibrationPhase> ChargeMode::calibrationPhase() const {
    if (auto* c = as<Calibration>()) return c->phase;
    return std::nullopt;
}

Json toJson(const CalibrationPhase& phase) {
    Json payload = Json::object();
    // `HoldFull` is the only phase with data; the other four keep the empty payload.
    if (auto* hold = phase.as<CalibrationPhase::HoldFull>()) {
        payload["since"] = json::encodeDate(hold->since);
    }
    return json::caseObject(phase.caseName(), std::move(payload));
}

CalibrationPhase calibrationPhaseFromJson(const Json& value) {
    auto entry = json::decodeCase(value, CalibrationPhase::caseNames, "phase");
    // The case is picked by its index first and its fields are filled in place afterwards, so a
    // new case with data needs its own branch here as well as in `toJson`.
    auto phase = CalibrationPhase::caseAt(entry.index);
    if (auto* hold = std::get_if<CalibrationPhase::HoldFull>(&phase.value)) {
        hold->since = json::requireDate(*entry.payload, "since");
    }
    return phase;
}

Json toJson(const ChargeMode& mode) {
    Json payload = Json::object();
    // A discharge to 80 becomes {"discharge":{"target":80}}; a calibration puts the whole phase
    // object under "_0".
    if (auto* d = mode.as<ChargeMode::Discharge>()) {
        payload["target"] = d->target;
    } else if (auto* c = mode.as<ChargeMode::Calibration>()) {
        payload["_0"] = toJson(c->phase);
    }
    return json::caseObject(mode.caseName(), std::move(payload));
}

ChargeMode chargeModeFromJson(const Json& value) {
    auto entry = json::decodeCase(value, ChargeMode::caseNames, "mode");
    auto mode = ChargeMode::caseAt(entry.index);
    if (auto* d = std::get_if<ChargeMode::Discharge>(&mode.value)) {
        d->target = json::requireInt32(*entry.payload, "target");
    } else if (auto* c = std::get_if<ChargeMode::Calibration>(&mode.value)) {
        c->phase = calibrationPhaseFromJson(json::requireKey(*entry.payload, "_0"));
    }
    return mode;
}

Json toJson(const ControllerState& state) {
    Json j = Json::object();
    j["mode"] = toJson(state.mode);
    j["sailingHold"] = state.sailingHold;
    json::putOptional(j, "holdLimit", state.holdLimit);
    j["heatPaused"] = state.heatPaused;
    return j;
}

ControllerState controllerStateFromJson(const Json& value) {
    json::requireObject(value, "controllerState");
    ControllerState state;
    state.mode = chargeModeFromJson(json::requireKey(value, "mode"));
    state.sailingHold = json::requireBool(value, "sailingHold");
    // The one key that may be missing, because the encoder leaves it out when no hold limit is
    // set.
    state.holdLimit = json::optionalInt32(value, "holdLimit");
    state.heatPaused = json::requireBool(value, "heatPaused");
    return state;
}

ControllerState loadControllerState(const Json& stored) {
    // The default's JSON supplies the three required keys, so stored data that lacks "heatPaused",
    // for example, can still satisfy the strict decoder.
    auto loaded = json::decodeTolerant<ControllerState>(stored, toJson(ControllerState{}),
                                                        controllerStateFromJson);
    return loaded.value_or(ControllerState{});
}

std::ostream& operator<<(std::ostream& out, const CalibrationPhase& phase) {
    out << phase.caseName();
    if (auto* hold = phase.as<CalibrationPhase::HoldFull>()) {
        out << "(since: " << describe::number(secondsSinceReferenceDate(hold->since)) << ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const ChargeMode& mode) {
    out << mode.caseName();
    if (auto* d = mode.as<ChargeMode::Discharge>()) {
        out << "(target: " << describe::integer(d->target) << ")";
    } else if (auto* c = mode.as<ChargeMode::Calibration>()) {
        // Prints through the phase's own operator, which adds the inner parentheses.
        out << "(" << c->phase << ")";
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const ControllerState& state) {
    out << "ControllerState(mode: " << state.mode
        << ", sailingHold: " << describe::boolean(state.sailingHold) << ", holdLimit: ";
    if (state.holdLimit) {
        out << describe::integer(*state.holdLimit);
    } else {
        out << "nil";
    }
    return out << ", heatPaused: " << describe::boolean(state.heatPaused) << ")";
}

}  // namespace tw::core
