#include "macsim/Machine.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Error.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/mac/Protocol.hpp"
#include "smc/SMCKeys.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::macsim {

namespace keys = smc::SMCKeys;
namespace notifyName = platform::mac::protocol::notifyName;

Machine::Machine(MachineConfig config, SimClock::RealClock realClock)
    : config_(std::move(config)),
      clock_(std::move(realClock)),
      physics_(config_.profile.battery, config_.profile.adapter),
      hardware_(config_.profile) {
    if (config_.manualTime) {
        clock_.setManual();
    } else {
        clock_.setSpeed(config_.speed);
    }
    lastUpdate_ = clock_.now();
    // The kernel lets only root write to the SMC; callers reach smcCall with the uid the socket
    // reported for them.
    smc().setWriteAuthorizer([uid = config_.rootUid](const platform::iokit::Caller& caller) {
        return caller.uid == uid;
    });
    macOSLimit_.limitPercent = config_.profile.services.macOSLimitDefaultPercent;
    for (auto key : {keys::batteryCurrent, keys::batteryVoltage, keys::batteryTemperature, keys::adapterVoltage,
                     keys::adapterCurrent, keys::systemPower, keys::brsc, keys::acin}) {
        auto definition = smc().key(key);
        if (definition && definition->size > 0) telemetry_.emplace_back(std::string(key), std::nullopt);
    }
    for (const char* source : {"Battery Power", "AC Power"}) {
        bool battery = std::strcmp(source, "Battery Power") == 0;
        pmsetSettings_[source] = {{"lowpowermode", 0}, {"powermode", 0},    {"standby", 1},
                                  {"ttyskeepawake", 1}, {"hibernatemode", 3}, {"powernap", battery ? 0 : 1},
                                  {"disksleep", 10},   {"sleep", battery ? 1 : 0}, {"displaysleep", battery ? 2 : 10},
                                  {"tcpkeepalive", 1}, {"womp", battery ? 0 : 1}};
    }
    afterChange();
    outbox_ = {};
}

Machine::~Machine() = default;

// --- time and physics ---

void Machine::update() {
    // Readings follow the clock to the millisecond of simulated time; closer requests share one
    // integration step (SMC exchanges come in bursts of a dozen).
    constexpr double kResolution = 1e-3;
    double now = clock_.now();
    double elapsed = now - lastUpdate_;
    if (elapsed < kResolution) return;
    lastUpdate_ = now;
    physics_.advance(elapsed, demands());
    publishTelemetry();
    detectPowerSourceChange();
}

void Machine::advance(double seconds) {
    update();
    clock_.advance(seconds);
    update();
}

const BatteryState& Machine::battery() {
    update();
    return physics_.state();
}

ChargeDemands Machine::demands() const {
    auto switches = hardware_.smc().switchState();
    ChargeDemands d;
    d.chargingInhibited = switches.chargingInhibited;
    d.adapterDisabled = switches.adapterDisabled;
    // BCLM 100 is how an Intel Mac says "no limit": the pack charges to full and says so.
    if (switches.bclm && *switches.bclm < 100) d.firmwareLimitPercent = int(*switches.bclm);
    if (macOSLimit_.enabled && macOSLimit_.limitPercent < 100) d.macOSLimitPercent = macOSLimit_.limitPercent;
    return d;
}

void Machine::afterChange() {
    physics_.settle(demands());
    publishTelemetry();
    detectPowerSourceChange();
}

void Machine::publishTelemetry() {
    const BatteryState& b = physics_.state();
    for (auto& [key, last] : telemetry_) {
        double value = 0;
        if (key == keys::batteryCurrent) value = b.currentA * 1000.0;
        else if (key == keys::batteryVoltage) value = b.voltageV * 1000.0;
        else if (key == keys::batteryTemperature) value = b.temperatureC;
        else if (key == keys::adapterVoltage) value = b.adapterInputV;
        else if (key == keys::adapterCurrent) value = b.adapterInputA;
        else if (key == keys::systemPower) value = b.systemLoadW;
        else if (key == keys::brsc) value = b.percent();
        else if (key == keys::acin) value = b.externalPower ? 1 : 0;
        if (last == value) continue;
        try {
            smc().setNumber(key, value);
            last = value;
        } catch (const tw::Error&) {
            // A key whose type holds no number keeps its bytes.
        }
    }
}

Machine::PowerSignature Machine::signature() const {
    const BatteryState& b = physics_.state();
    PowerSignature s;
    s.percent = b.percent();
    s.external = b.externalPower;
    s.charging = b.charging;
    s.full = b.fullyCharged;
    s.cable = b.cableConnected;
    s.minutes = b.currentA < 0 ? physics_.minutesToEmpty() : physics_.minutesToFull();
    return s;
}

void Machine::detectPowerSourceChange() {
    PowerSignature now = signature();
    if (!lastSignature_) {
        lastSignature_ = now;
        return;
    }
    const PowerSignature& before = *lastSignature_;
    if (now == before) return;
    bool sourceChanged = now.external != before.external || now.cable != before.cable;
    bool stateChanged = sourceChanged || now.percent != before.percent || now.charging != before.charging ||
                        now.full != before.full;
    if (stateChanged) {
        outbox_.powerSourcesChanged = true;
        outbox_.notifications.emplace_back(notifyName::powerSourcesAny);
        if (sourceChanged) outbox_.notifications.emplace_back(notifyName::powerSourcesSource);
        if (now.percent != before.percent) outbox_.notifications.emplace_back(notifyName::powerSourcesPercent);
    }
    if (now.minutes != before.minutes) outbox_.notifications.emplace_back(notifyName::powerSourcesTimeRemaining);
    lastSignature_ = now;
}

// --- controls ---

void Machine::plug(std::optional<AdapterProfile> adapter) {
    update();
    if (adapter) physics_.mutableState().adapter = *adapter;
    physics_.mutableState().cableConnected = true;
    afterChange();
}

void Machine::unplug() {
    update();
    physics_.mutableState().cableConnected = false;
    afterChange();
}

void Machine::setAdapter(AdapterProfile adapter) {
    update();
    physics_.mutableState().adapter = std::move(adapter);
    afterChange();
}

void Machine::setLevel(double percent) {
    update();
    physics_.setLevelPercent(percent);
    afterChange();
}

void Machine::setTemperature(double celsius) {
    update();
    physics_.mutableState().ambientC = celsius;
    physics_.mutableState().temperatureC = celsius;
    afterChange();
}

void Machine::setLidClosed(bool closed) {
    update();
    physics_.mutableState().lidClosed = closed;
    afterChange();
}

void Machine::setLoad(double watts) {
    update();
    physics_.mutableState().systemLoadW = watts;
    afterChange();
}

void Machine::setHealth(double percent) {
    update();
    physics_.setHealthPercent(percent);
    afterChange();
}

void Machine::setCycles(int cycles) {
    update();
    physics_.mutableState().cycleCount = cycles;
    afterChange();
}

void Machine::setCondition(std::optional<std::string> text) { conditionOverride_ = std::move(text); }

void Machine::setSpeed(double factor) {
    update();
    clock_.setSpeed(factor);
}

void Machine::setManualTime() {
    update();
    clock_.setManual();
}

// --- SMC ---

std::uint32_t Machine::smcCall(const std::uint8_t* input, std::uint8_t* output, uid_t caller) {
    update();
    smc::SMCRecord request;
    std::memcpy(&request, input, sizeof request);
    smc::SMCRecord answer;
    auto code = smc().handle(platform::iokit::Caller{std::uint32_t(caller), 0}, request, answer);
    std::memcpy(output, &answer, sizeof answer);
    if (request.command == std::uint8_t(smc::SMCCommand::writeKey)) afterChange();
    return std::uint32_t(code);
}

// --- notify(3) ---

std::uint32_t Machine::post(std::string_view name) {
    if (name.empty()) return 1;
    if (faults_.notifyPostStatus != 0) return faults_.notifyPostStatus;
    outbox_.notifications.emplace_back(name);
    if (name == platform::mac::names::smartChargingDefaultsChanged) reloadMacOSLimit();
    return 0;
}

Outbox Machine::takeOutbox() {
    Outbox out;
    std::swap(out, outbox_);
    return out;
}

// --- status ---

std::string Machine::magSafeLight() {
    auto switches = hardware_.smc().switchState();
    if (!switches.led) return "none";
    const BatteryState& b = physics_.state();
    if (!b.cableConnected) return "off";
    switch (*switches.led) {
        case 0: return b.charging ? "orange" : "green";
        case 1: return "off";
        case 2: return "green";
        case 4: return "orange";
        case 6: return "orange blinking";
        default: return "unknown";
    }
}

OrderedJson Machine::status() {
    update();
    const BatteryState& b = physics_.state();
    auto switches = hardware_.smc().switchState();
    OrderedJson s = OrderedJson::object();
    s["profile"] = {{"name", config_.profile.name},
                    {"summary", config_.profile.summary},
                    {"chip", std::string(smc::rawValue(config_.profile.chip))},
                    {"model", config_.profile.model}};
    s["rootUid"] = config_.rootUid;
    s["time"] = {{"manual", clock_.manual()}, {"speed", clock_.speed()}, {"seconds", clock_.now()}};
    OrderedJson battery = {{"percent", b.percent()},
                    {"rawPercent", b.rawPercent()},
                    {"currentCapacitymAh", b.currentCapacitymAh},
                    {"maxCapacitymAh", b.maxCapacitymAh},
                    {"designCapacitymAh", b.designCapacitymAh},
                    {"healthPercent", b.designCapacitymAh > 0 ? b.maxCapacitymAh / b.designCapacitymAh * 100.0 : 0.0},
                    {"cycleCount", int(std::floor(b.cycleCount))},
                    {"temperatureC", b.temperatureC},
                    {"voltageV", b.voltageV},
                    {"currentA", b.currentA},
                    {"charging", b.charging},
                    {"fullyCharged", b.fullyCharged},
                    {"heldAtLimit", b.heldAtLimit},
                    {"condition", batteryCondition()}};
    if (auto m = physics_.minutesToFull()) battery["minutesToFull"] = *m;
    if (auto m = physics_.minutesToEmpty()) battery["minutesToEmpty"] = *m;
    s["battery"] = battery;
    s["power"] = {{"cableConnected", b.cableConnected},
                  {"adapterEnabled", !switches.adapterDisabled},
                  {"externalPower", b.externalPower},
                  {"adapter",
                   {{"watts", b.adapter.watts},
                    {"voltageV", b.adapter.voltageV},
                    {"name", b.adapter.name},
                    {"manufacturer", b.adapter.manufacturer}}},
                  {"inputVoltageV", b.adapterInputV},
                  {"inputCurrentA", b.adapterInputA},
                  {"systemLoadW", b.systemLoadW}};
    s["lidClosed"] = b.lidClosed;
    OrderedJson sw = {{"chargingInhibited", switches.chargingInhibited}, {"adapterDisabled", switches.adapterDisabled}};
    sw["led"] = switches.led ? OrderedJson(*switches.led) : OrderedJson(nullptr);
    sw["firmwareLimit"] = switches.bclm ? OrderedJson(*switches.bclm) : OrderedJson(nullptr);
    s["switches"] = sw;
    s["magSafeLight"] = magSafeLight();
    s["macOSLimit"] = {{"enabled", macOSLimit_.enabled}, {"limit", macOSLimit_.limitPercent}};
    s["sleepDisabled"] = sleepDisabled_;
    s["faults"] = {{"systemProfilerExitStatus", faults_.systemProfilerExitStatus},
                   {"systemProfilerDelaySeconds", faults_.systemProfilerDelaySeconds},
                   {"systemProfilerOutput", faults_.systemProfilerOutput},
                   {"smartChargeReadError", faults_.smartChargeReadError},
                   {"smartChargeRefusal", faults_.smartChargeRefusal},
                   {"noBattery", faults_.noBattery},
                   {"noClamshell", faults_.noClamshell},
                   {"powerSourcesUnavailable", faults_.powerSourcesUnavailable},
                   {"noBatteryHealth", faults_.noBatteryHealth},
                   {"preferencesSyncFails", faults_.preferencesSyncFails},
                   {"notifyPostStatus", faults_.notifyPostStatus},
                   {"battlimitUnregistered", faults_.battlimitUnregistered},
                   {"pmsetDelaySeconds", faults_.pmsetDelaySeconds}};
    return s;
}

}  // namespace tw::macsim
