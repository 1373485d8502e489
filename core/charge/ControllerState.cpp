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
    if (auto* hold = phase.as<CalibrationPhase::HoldFull>()) {
        payload["since"] = json::encodeDate(hold->since);
    }
    return json::caseObject(phase.caseName(), std::move(payload));
}

CalibrationPhase calibrationPhaseFromJson(const Json& value) {
    auto entry = json::decodeCase(value, CalibrationPhase::caseNames, "phase");
    const Json& payload = *entry.payload;
    if (entry.name == "chargeToFull") return CalibrationPhase::chargeToFull();
    if (entry.name == "holdFull") return CalibrationPhase::holdFull(json::requireDate(payload, "since"));
    if (entry.name == "dischargeToLow") return CalibrationPhase::dischargeToLow();
    if (entry.name == "rechargeToFull") return CalibrationPhase::rechargeToFull();
    return CalibrationPhase::returnToLimit();
}

Json toJson(const ChargeMode& mode) {
    Json payload = Json::object();
    if (auto* d = mode.as<ChargeMode::Discharge>()) {
        payload["target"] = d->target;
    } else if (auto* c = mode.as<ChargeMode::Calibration>()) {
        payload["_0"] = toJson(c->phase);
    }
    return json::caseObject(mode.caseName(), std::move(payload));
}

ChargeMode chargeModeFromJson(const Json& value) {
    auto entry = json::decodeCase(value, ChargeMode::caseNames, "mode");
    const Json& payload = *entry.payload;
    if (entry.name == "normal") return ChargeMode::normal();
    if (entry.name == "topUp") return ChargeMode::topUp();
    if (entry.name == "discharge") return ChargeMode::discharge(json::requireInt32(payload, "target"));
    return ChargeMode::calibration(calibrationPhaseFromJson(json::requireKey(payload, "_0")));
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
    state.holdLimit = json::optionalInt32(value, "holdLimit");
    state.heatPaused = json::requireBool(value, "heatPaused");
    return state;
}

ControllerState loadControllerState(const Json& stored) {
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
