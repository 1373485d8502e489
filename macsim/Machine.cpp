/*
 * Runs the simulated Mac as one machine by tying battery physics, SMC switches, power settings,
 * the charge limit and notifications to a single clock. A control such as plug() first calls
 * update(), which integrates the time gone by under the old conditions, then changes the state and
 * calls afterChange() to settle the physics under the new ones. Lighter readings such as battery()
 * use catchUp(), which may reuse a step that has just been made. What the physics must obey is
 * gathered by demands() from the SMC switches and the charge limit. savedState() and
 * restoreState() carry the lasting part of this state from one machine to the next.
 */
#include "macsim/Machine.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/Error.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/mac/Protocol.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::macsim {

// Flooring rounds towards the past on both sides of 1970: half a second before the epoch becomes
// 23:59:59 of the day before, not midnight. Fractions of a second are dropped from the text.
std::string utcDateText(std::chrono::system_clock::time_point date) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(date));
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Accepts just the form utcDateText() writes. Seven conversions must succeed (%n is not counted),
// the zone must be Z, and `used` must reach the end of the text, so trailing characters give
// nullopt. The copy is there because sscanf needs a terminated string, which a string_view does
// not promise.
std::optional<std::chrono::system_clock::time_point> parseUtcDateText(std::string_view text) {
    std::tm tm{};
    char zone = 0;
    int used = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &zone, &used) != 7 ||
        zone != 'Z' || used != static_cast<int>(copy.size())) {
        return std::nullopt;
    }
    // A tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. timegm reads
    // the fields as UTC, where mktime would apply the local time zone.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// The parts are built from config_, not from the parameter, which has been moved from. config_
// must therefore be initialised before them.
Machine::Machine(MachineConfig config, SimClock::RealClock realClock)
    : config_(std::move(config)),
      clock_(std::move(realClock)),
      physics_(config_.profile.battery, config_.profile.adapter),
      hardware_(config_.profile),
      telemetry_(hardware_.smc()),
      macOSLimit_(preferences_, faults_, config_.rootUid,
                  config_.profile.services.macOSLimitDefaultPercent),
      runtime_(config_.profile, faults_, macOSLimit_),
      power_(config_.profile, physics_, macOSLimit_, faults_),
      readings_(config_.profile, clock_, physics_, power_, faults_) {
    // With manual time the configured speed is not applied.
    if (config_.manualTime) {
        clock_.setManual();
    } else {
        clock_.setSpeed(config_.speed);
    }
    // Time is counted from here, so the first update() does not integrate whatever the clock
    // showed before the machine existed.
    lastUpdate_ = clock_.now();
    // The kernel lets only root write to the SMC; callers reach smcCall with the uid the socket
    // reported for them.
    smc().setWriteAuthorizer([uid = config_.rootUid](const platform::iokit::Caller& caller) {
        return caller.uid == uid;
    });
    // Settles the opening state so that the first reading is consistent. The notifications are
    // cleared afterwards because a Mac that has just started has not changed for any listener.
    afterChange();
    notifications_.clear();
}

Machine::~Machine() = default;

// --- time and physics ---

void Machine::update() {
    // Readings follow the clock to the millisecond of simulated time; closer requests share one
    // integration step (SMC exchanges come in bursts of a dozen).
    constexpr double kResolution = 1e-3;
    double now = clock_.now();
    // These two are recorded even when the step below turns out too short to integrate, so
    // catchUp() measures its age from the last look at the clock.
    lastUpdateReal_ = clock_.realNow();
    lastUpdateGeneration_ = clock_.generation();
    double elapsed = now - lastUpdate_;
    // lastUpdate_ is left alone here, so short intervals add up instead of getting lost. With
    // calls 0.4 ms apart, the first two return and the third integrates 1.2 ms.
    if (elapsed < kResolution) return;
    lastUpdate_ = now;
    // The whole interval is integrated under the demands that hold now. That is why a control has
    // to call update() before it alters a switch, a limit or the battery state; afterwards, the
    // new condition would be applied to time that passed under the old one.
    physics_.advance(elapsed, demands());
    telemetry_.publish(physics_.state());
    notifications_.observe(physics_, power_.lowPowerModeInUse());
}

void Machine::catchUp() {
    // At 60 times real speed a millisecond of simulated time passes between any two requests,
    // so without this every SMC read of a snapshot would integrate the physics anew. Nothing is
    // lost by waiting: the next integration covers all the time since the last one.
    constexpr auto kReadingAge = std::chrono::milliseconds(1);
    // Both conditions are needed. Two reads 0.2 ms of real time apart share one state, but a clock
    // generation other than the one update() recorded forces a new look however recent the last
    // one was.
    if (clock_.generation() == lastUpdateGeneration_ &&
        clock_.realNow() - lastUpdateReal_ < kReadingAge)
        return;
    update();
}

void Machine::advance(double seconds) {
    // Time up to now is integrated before the jump, so the second update() covers the jump itself.
    // The physics receives that jump as a single elapsed value: 3600 seconds arrive as one step,
    // not as many small ones.
    update();
    clock_.advance(seconds);
    update();
}

void Machine::shiftDate(double seconds) {
    update();
    clock_.shiftDate(seconds);
}

// Returns a reference to the live state, not a snapshot. Later calls that update the machine
// change what it shows, so a caller comparing before and after must copy it.
const BatteryState& Machine::battery() {
    catchUp();
    return physics_.state();
}

// Built afresh on each call, so a switch or setting needs no separate step to take effect here.
// Both limits can be present at once; choosing between them is left to the physics.
ChargeDemands Machine::demands() const {
    auto switches = hardware_.smc().switchState();
    ChargeDemands d;
    d.chargingInhibited = switches.chargingInhibited;
    d.adapterDisabled = switches.adapterDisabled;
    // BCLM 100 is how an Intel Mac says "no limit": the pack charges to full and says so.
    if (switches.bclm && *switches.bclm < 100) d.firmwareLimitPercent = int(*switches.bclm);
    const MacOSLimitState& limit = macOSLimit_.state();
    // As with BCLM, 100 places no demand: an enabled limit of 80 is passed on as 80, while an
    // enabled limit of 100 leaves the field unset.
    if (limit.enabled && limit.limitPercent < 100) d.macOSLimitPercent = limit.limitPercent;
    return d;
}

// Settles without asking how much time has passed. update() could not do this job: right after the
// caller's own update() less than a millisecond has usually gone by, and it would return early.
// Telemetry and notifications come after settle() so that they see the settled state.
void Machine::afterChange() {
    physics_.settle(demands());
    telemetry_.publish(physics_.state());
    notifications_.observe(physics_, power_.lowPowerModeInUse());
}

// --- controls ---

void Machine::plug(std::optional<AdapterProfile> adapter) {
    update();
    // Without an adapter argument the one last used is plugged in again, since unplug() clears
    // only the cable flag.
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
    // The cable flag is not touched, so an adapter can be swapped while unplugged and takes effect
    // at the next plug().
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
    // Ambient and pack temperature are set together, so the pack starts level with its
    // surroundings.
    physics_.mutableState().ambientC = celsius;
    physics_.mutableState().temperatureC = celsius;
    afterChange();
}

void Machine::setLidClosed(bool closed) {
    // The lid is part of the physics state, so it takes the full update and settle, unlike the
    // screen lock below.
    update();
    physics_.mutableState().lidClosed = closed;
    afterChange();
}

void Machine::setScreenLocked(bool locked) {
    // Repeating the current state posts nothing; listeners hear of a lock or unlock only when it
    // changes.
    if (locked == screenLocked_) return;
    screenLocked_ = locked;
    notifications_.post(locked ? platform::mac::protocol::notifyName::screenIsLocked
                               : platform::mac::protocol::notifyName::screenIsUnlocked);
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
    // The state holds cycles as a fraction that status() rounds down, so a whole number set here
    // starts a fresh cycle.
    physics_.mutableState().cycleCount = cycles;
    afterChange();
}

void Machine::setCondition(std::optional<std::string> text) {
    readings_.setCondition(std::move(text));
}

void Machine::setSpeed(double factor) {
    // The time so far is integrated at the old speed before the factor changes. No settle follows,
    // because the demands stay the same.
    update();
    clock_.setSpeed(factor);
}

void Machine::setManualTime() {
    update();
    clock_.setManual();
}

// --- SMC ---

std::uint32_t Machine::smcCall(const std::uint8_t* input, std::uint8_t* output, uid_t caller) {
    // The buffers are raw bytes with no promised alignment, so the records are copied in and out,
    // not cast. The caller must supply at least sizeof(SMCRecord) bytes on both sides.
    smc::SMCRecord request;
    std::memcpy(&request, input, sizeof request);
    // A write changes what the physics obeys: the time before it is integrated first.
    if (request.command == std::uint8_t(smc::SMCCommand::writeKey)) {
        update();
    } else {
        catchUp();
    }
    smc::SMCRecord answer;
    // The caller's uid travels with the request to the write authorizer set in the constructor.
    auto code = smc().handle(platform::iokit::Caller{std::uint32_t(caller), 0}, request, answer);
    std::memcpy(output, &answer, sizeof answer);
    // Runs whatever code the SMC returned. After a refused write the demands are unchanged and
    // this merely settles the same state again.
    if (request.command == std::uint8_t(smc::SMCCommand::writeKey)) afterChange();
    return std::uint32_t(code);
}

// --- notify(3) ---

std::uint32_t Machine::post(std::string_view name) {
    if (name.empty()) return 1;
    // A simulated failure returns its status before anything is posted, so the limit is not
    // reloaded either.
    if (faults_.notifyPostStatus != 0) return faults_.notifyPostStatus;
    notifications_.post(name);
    // synchronizePreferences() only stores values. Posting this name is what makes the charge
    // limit take them up, so a client has to write first and post second.
    if (name == platform::mac::names::smartChargingDefaultsChanged) reloadMacOSLimit();
    return 0;
}

Outbox Machine::takeOutbox() {
    return notifications_.take();
}

// --- registry and power sources ---

std::optional<OrderedJson> Machine::registryProperties(std::string_view className) {
    catchUp();
    return readings_.registryProperties(className);
}

bool Machine::registryProperties(std::string_view className, platform::json::TextWriter& text) {
    catchUp();
    return readings_.registryProperties(className, text);
}

std::optional<std::vector<OrderedJson>> Machine::powerSourceDescriptions() {
    catchUp();
    return readings_.powerSourceDescriptions();
}

// --- preferences ---

std::optional<OrderedJson> Machine::preference(uid_t user, std::string_view domain,
                                               std::string_view key) const {
    return preferences_.value(user, domain, key);
}

bool Machine::synchronizePreferences(uid_t caller, uid_t user, std::string_view domain,
                                     const OrderedJson& set,
                                     const std::vector<std::string>& remove) {
    // `caller` is who asks and `user` is whose preferences change, so root may write for another
    // user. A refusal and the simulated failure look alike to the caller: both give false and
    // store nothing.
    if (!isRoot(caller) || faults_.preferencesSyncFails) return false;
    preferences_.synchronize(user, domain, set, remove);
    return true;
}

// --- macOS's own charge limit ---

void Machine::setMacOSLimit(MacOSLimitState state) {
    // demands() reads the limit, so time spent under the old one must be integrated before it is
    // replaced.
    update();
    macOSLimit_.set(state);
    afterChange();
}

void Machine::changeMacOSLimit(bool enabled) {
    update();
    macOSLimit_.setEnabled(enabled);
    afterChange();
}

void Machine::reloadMacOSLimit() {
    macOSLimit_.reload();
    update();
    afterChange();
}

// --- object runtime ---

std::optional<RuntimeClass> Machine::runtimeClass(std::string_view name) const {
    return runtime_.runtimeClass(name);
}

std::optional<std::uint64_t> Machine::allocate(std::string_view className) {
    return runtime_.allocate(className);
}

MessageReply Machine::send(std::uint64_t object, std::string_view selector,
                           const OrderedJson& arguments) {
    // The message is checked before time moves on or an answer is built.
    runtime_.check(object, selector);
    update();
    // The callback sends a switch of the limit through changeMacOSLimit(), so the physics settles
    // and telemetry is published. Changing the limit object directly would leave the battery
    // obeying the old setting until the next step.
    return runtime_.answer(object, selector, arguments,
                           [this](bool enabled) { changeMacOSLimit(enabled); });
}

// --- tools ---

ToolOutput Machine::systemProfiler(const std::vector<std::string>& arguments) {
    catchUp();
    return readings_.systemProfiler(arguments);
}

ToolOutput Machine::pmset(const std::vector<std::string>& arguments, uid_t caller) {
    // A full update() and not catchUp(), because the command may change settings and the time
    // before it belongs to the old ones.
    update();
    auto run = power_.pmset(arguments, isRoot(caller));
    // Commands that only list something report no change and skip the settle.
    if (run.changed) afterChange();
    return run.output;
}

bool Machine::setSystemPowerSetting(std::string_view name, bool value, uid_t caller) {
    return power_.setSystemPowerSetting(name, value, isRoot(caller));
}

// --- sysctl ---

std::optional<OrderedJson> Machine::sysctl(std::string_view name) const {
    // The value is returned as raw bytes, one JSON number each: four bytes 1, 0, 0, 0 become
    // [1,0,0,0]. A name without a value gives nullopt, which differs from an empty array.
    auto bytes = hardware_.settings().value(name);
    if (!bytes) return std::nullopt;
    OrderedJson array = OrderedJson::array();
    for (auto b : *bytes) array.push_back(b);
    return array;
}

// --- status ---

std::string Machine::magSafeLight() {
    // Reads the state as it stands without updating, so a caller wanting the current colour
    // updates first, as status() does. "none" means that there is no light to control, while "off"
    // means that there is one and it is dark.
    auto switches = hardware_.smc().switchState();
    if (!switches.led) return "none";
    const BatteryState& b = physics_.state();
    // Checked before the switch value, so a commanded colour shows only with the cable in: value 4
    // gives "orange" when connected and "off" when not.
    if (!b.cableConnected) return "off";
    switch (*switches.led) {
        // The one value that follows the battery; the others below give a fixed result whatever
        // the charging state.
        case 0:
            return b.charging ? "orange" : "green";
        case 1:
            return "off";
        case 2:
            return "green";
        case 4:
            return "orange";
        case 6:
            return "orange blinking";
        default:
            return "unknown";
    }
}

OrderedJson Machine::status() {
    update();
    const BatteryState& b = physics_.state();
    auto switches = hardware_.smc().switchState();
    OrderedJson s = OrderedJson::object();
    // The JSON library turns a braced list into an object only if each element is a pair starting
    // with a string. One entry of another shape would turn the whole list into an array.
    s["profile"] = {{"name", config_.profile.name},
                    {"summary", config_.profile.summary},
                    {"chip", std::string(smc::rawValue(config_.profile.chip))},
                    {"model", config_.profile.model}};
    s["rootUid"] = config_.rootUid;
    s["time"] = {{"manual", clock_.manual()},
                 {"speed", clock_.speed()},
                 {"seconds", clock_.now()},
                 {"dateShift", clock_.dateShift()}};
    // The key is left out when no date source is set.
    if (dateSource_) s["time"]["date"] = utcDateText(dateSource_());
    // Health is full capacity over design capacity: 4500 of 5000 mAh gives 90. A design capacity
    // of zero reports 0 and avoids the division. Cycles are rounded down here, so 212.7 shows as
    // 212.
    OrderedJson battery = {
        {"percent", b.percent()},
        {"rawPercent", b.rawPercent()},
        {"currentCapacitymAh", b.currentCapacitymAh},
        {"maxCapacitymAh", b.maxCapacitymAh},
        {"designCapacitymAh", b.designCapacitymAh},
        {"healthPercent",
         b.designCapacitymAh > 0 ? b.maxCapacitymAh / b.designCapacitymAh * 100.0 : 0.0},
        {"cycleCount", int(std::floor(b.cycleCount))},
        {"temperatureC", b.temperatureC},
        {"voltageV", b.voltageV},
        {"currentA", b.currentA},
        {"charging", b.charging},
        {"fullyCharged", b.fullyCharged},
        {"heldAtLimit", b.heldAtLimit},
        {"condition", readings_.batteryCondition()}};
    // An estimate that does not exist is left out, so readers must test for the key.
    if (auto m = physics_.minutesToFull()) battery["minutesToFull"] = *m;
    if (auto m = physics_.minutesToEmpty()) battery["minutesToEmpty"] = *m;
    s["battery"] = battery;
    // Three separate facts: the cable can be in while the SMC has switched the adapter off, and
    // externalPower is what the physics made of it.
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
    s["screenLocked"] = screenLocked_;
    OrderedJson sw = {{"chargingInhibited", switches.chargingInhibited},
                      {"adapterDisabled", switches.adapterDisabled}};
    // Unlike the estimates above, these keys stay and hold null when the Mac lacks the switch, so
    // the shape of the object does not vary.
    sw["led"] = switches.led ? OrderedJson(*switches.led) : OrderedJson(nullptr);
    sw["firmwareLimit"] = switches.bclm ? OrderedJson(*switches.bclm) : OrderedJson(nullptr);
    s["switches"] = sw;
    s["magSafeLight"] = magSafeLight();
    s["macOSLimit"] = {{"enabled", macOSLimit().enabled}, {"limit", macOSLimit().limitPercent}};
    s["sleepDisabled"] = sleepDisabled();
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

// --- lasting state ---

OrderedJson Machine::savedState() {
    update();
    const BatteryState& b = physics_.state();
    // Holds what restoreState() reads back. Cycles keep their fraction here so that repeated
    // saving loses no wear. Design capacity is not saved: it comes from the profile, whose name is
    // stored to tell whether the state fits. Clock settings and faults are not kept.
    OrderedJson state = {
        {"profile", config_.profile.name},
        {"battery",
         {{"currentCapacitymAh", b.currentCapacitymAh},
          {"maxCapacitymAh", b.maxCapacitymAh},
          {"cycleCount", b.cycleCount},
          {"temperatureC", b.temperatureC},
          {"ambientC", b.ambientC},
          {"systemLoadW", b.systemLoadW},
          {"lidClosed", b.lidClosed},
          {"cableConnected", b.cableConnected}}},
        {"adapter",
         {{"watts", b.adapter.watts},
          {"voltageV", b.adapter.voltageV},
          {"name", b.adapter.name},
          {"manufacturer", b.adapter.manufacturer},
          {"serial", b.adapter.serial},
          {"firmware", b.adapter.firmware}}},
        {"macOSLimit", {{"enabled", macOSLimit().enabled}, {"limit", macOSLimit().limitPercent}}},
        {"preferences", preferences_.saved()},
        {"pmset", power_.savedSettings()},
        {"sleepDisabled", sleepDisabled()}};
    // Only a condition set by hand is saved. The reported one would come back as an override and
    // stop following the battery.
    if (const auto& condition = readings_.conditionOverride()) state["condition"] = *condition;
    return state;
}

void Machine::restoreState(const OrderedJson& state) {
    // Only a state that is no object, or whose profile is no string, throws here. A missing or
    // different profile returns with the machine untouched, and an unusable value further down is
    // passed over on its own, keeping what the machine had.
    if (!state.is_object()) throw tw::Error("it is not a JSON object");
    auto profile = state.find("profile");
    if (profile == state.end()) return;
    if (!profile->is_string()) throw tw::Error("the key \"profile\" is not a string");
    // The state of another kind of Mac means nothing to this one.
    if (profile->get<std::string>() != config_.profile.name) return;
    update();
    BatteryState& b = physics_.mutableState();
    // Bounds are inclusive, and a value outside them is skipped, not clamped: a cycle count of -5
    // leaves the current count.
    auto number = [](const OrderedJson& object, const char* key, double& into, double min,
                     double max) {
        auto it = object.find(key);
        if (it != object.end() && it->is_number() && it->get<double>() >= min &&
            it->get<double>() <= max) {
            into = it->get<double>();
        }
    };
    // Needs a real JSON boolean; the number 1 does not count as true.
    auto flag = [](const OrderedJson& object, const char* key, bool& into) {
        auto it = object.find(key);
        if (it != object.end() && it->is_boolean()) into = it->get<bool>();
    };
    auto text = [](const OrderedJson& object, const char* key, std::string& into) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) into = it->get<std::string>();
    };
    if (auto battery = state.find("battery"); battery != state.end() && battery->is_object()) {
        // Full capacity is read first because it bounds the current charge on the next line. With
        // a design capacity of 5000 it may reach 6000; if 4500 is restored, a saved charge of 4600
        // is refused.
        number(*battery, "maxCapacitymAh", b.maxCapacitymAh, 1, 1.2 * b.designCapacitymAh);
        number(*battery, "currentCapacitymAh", b.currentCapacitymAh, 0, b.maxCapacitymAh);
        number(*battery, "cycleCount", b.cycleCount, 0, 100000);
        number(*battery, "temperatureC", b.temperatureC, -40, 120);
        number(*battery, "ambientC", b.ambientC, -40, 120);
        number(*battery, "systemLoadW", b.systemLoadW, 0, 500);
        flag(*battery, "lidClosed", b.lidClosed);
        flag(*battery, "cableConnected", b.cableConnected);
    }
    if (auto adapter = state.find("adapter"); adapter != state.end() && adapter->is_object()) {
        // The adapter's watts are an int while number() fills a double, hence the detour. The
        // fraction is cut off, so 96.5 becomes 96.
        double watts = b.adapter.watts;
        number(*adapter, "watts", watts, 1, 500);
        b.adapter.watts = int(watts);
        number(*adapter, "voltageV", b.adapter.voltageV, 5, 48);
        text(*adapter, "name", b.adapter.name);
        text(*adapter, "manufacturer", b.adapter.manufacturer);
        text(*adapter, "serial", b.adapter.serial);
        text(*adapter, "firmware", b.adapter.firmware);
    }
    if (auto limit = state.find("macOSLimit"); limit != state.end() && limit->is_object()) {
        // Starts from the present setting, so a missing or unusable key keeps its half of it.
        MacOSLimitState restored = macOSLimit();
        double percent = restored.limitPercent;
        number(*limit, "limit", percent, 1, 100);
        restored.limitPercent = int(percent);
        flag(*limit, "enabled", restored.enabled);
        // adopt() writes no preferences and registers nothing; the saved preferences follow below
        // in their own right. They are not read back into the limit, so the value taken here
        // stands.
        macOSLimit_.adopt(restored);
    }
    if (auto saved = state.find("preferences"); saved != state.end() && saved->is_array()) {
        preferences_.restore(*saved);
    }
    if (auto pmset = state.find("pmset"); pmset != state.end() && pmset->is_object()) {
        power_.restoreSettings(*pmset);
    }
    // Starts from the present value, so handing it back unconditionally changes nothing when the
    // key is missing.
    bool sleepDisabled = power_.sleepDisabled();
    flag(state, "sleepDisabled", sleepDisabled);
    power_.restoreSleepDisabled(sleepDisabled);
    if (auto condition = state.find("condition");
        condition != state.end() && condition->is_string()) {
        readings_.setCondition(condition->get<std::string>());
    }
    // Registration waits until the limit is final, so a restored state adds at most one entry to
    // the listing.
    macOSLimit_.registerCurrent();
    afterChange();
    // Restoring is not a change on the Mac, so what the settle made the notifications observe is
    // not passed on.
    notifications_.clear();
}

}  // namespace tw::macsim
