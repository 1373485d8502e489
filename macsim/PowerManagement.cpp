// The Mac-only system services that do not follow from the physics alone: preferences, macOS's
// own charge limit with its private client class, the power-management tool and system
// settings.
#include <charconv>
#include <cstdio>

#include "macsim/Machine.hpp"
#include "platform/Error.hpp"
#include "platform/mac/MacNames.hpp"

namespace tw::macsim {

namespace names = platform::mac::names;

namespace {

constexpr std::size_t kMaxBattlimitEntries = 4;
constexpr std::size_t kMaxObjects = 4096;
constexpr std::string_view kSmartChargeReadError = "The smart charging service is not available right now.";
constexpr std::string_view kSmartChargeRefused = "The smart charging service declined the request.";
constexpr std::string_view kNotRoot = "pmset must be run as root";

std::optional<int> integerArgument(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string minutesText(std::optional<int> minutes) {
    if (!minutes) return "(no estimate)";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d remaining", *minutes / 60, *minutes % 60);
    return buffer;
}

}  // namespace

// --- preferences ---

std::optional<Json> Machine::preference(uid_t user, std::string_view domain, std::string_view key) const {
    auto u = preferences_.find(user);
    if (u == preferences_.end()) return std::nullopt;
    auto d = u->second.find(domain);
    if (d == u->second.end()) return std::nullopt;
    auto k = d->second.find(std::string(key));
    if (k == d->second.end()) return std::nullopt;
    return *k;
}

bool Machine::synchronizePreferences(uid_t caller, uid_t user, std::string_view domain, const Json& set,
                                     const std::vector<std::string>& remove) {
    if (!isRoot(caller) || faults_.preferencesSyncFails) return false;
    auto& stored = preferences_[user][std::string(domain)];
    if (!stored.is_object()) stored = Json::object();
    for (auto it = set.begin(); it != set.end(); ++it) stored[it.key()] = it.value();
    for (const auto& key : remove) stored.erase(key);
    return true;
}

// --- macOS's own charge limit ---

void Machine::writeMacOSLimitPreferences() {
    auto& stored = preferences_[config_.rootUid][std::string(names::topOffProtectionDomain)];
    if (!stored.is_object()) stored = Json::object();
    stored[std::string(names::featureStateKey)] = macOSLimit_.enabled ? 1 : 0;
    stored[std::string(names::limitValueKey)] = macOSLimit_.limitPercent;
}

// powerd re-reads root's preferences when told they changed. Values it cannot use leave the
// setting as it was.
void Machine::reloadMacOSLimit() {
    auto state = preference(config_.rootUid, names::topOffProtectionDomain, names::featureStateKey);
    auto limit = preference(config_.rootUid, names::topOffProtectionDomain, names::limitValueKey);
    if (state && state->is_number_integer()) macOSLimit_.enabled = state->get<long long>() == 1;
    if (limit && limit->is_number_integer()) {
        long long value = limit->get<long long>();
        if (value >= 1 && value <= 100) macOSLimit_.limitPercent = int(value);
    }
    registerMacOSLimit();
    update();
    afterChange();
}

void Machine::registerMacOSLimit() {
    if (faults_.battlimitUnregistered) return;
    MacOSLimitState now = macOSLimit_;
    if (registeredLimit_ && registeredLimit_->enabled == now.enabled &&
        (!now.enabled || registeredLimit_->limitPercent == now.limitPercent)) {
        return;
    }
    for (auto& entry : battlimitEntries_) entry.terminated = true;
    if (now.enabled) battlimitEntries_.push_back({now.limitPercent, false});
    while (battlimitEntries_.size() > kMaxBattlimitEntries) battlimitEntries_.erase(battlimitEntries_.begin());
    registeredLimit_ = now;
}

void Machine::changeMacOSLimit(bool enabled) {
    update();
    macOSLimit_.enabled = enabled;
    writeMacOSLimitPreferences();
    registerMacOSLimit();
    afterChange();
}

void Machine::setMacOSLimit(MacOSLimitState state) {
    update();
    macOSLimit_ = state;
    writeMacOSLimitPreferences();
    registerMacOSLimit();
    afterChange();
}

std::string Machine::battlimitListing() const {
    std::string out = "Battery charge limits:\n";
    if (battlimitEntries_.empty()) return out + " (none)\n";
    for (const auto& entry : battlimitEntries_) {
        out += "{\n";
        out += "    clientName = \"com.apple.smartcharging\";\n";
        out += entry.terminated ? "    Terminated = 1;\n" : "    Terminated = 0;\n";
        out += "    chargeSocLimitSoc = " + std::to_string(entry.limit) + ";\n";
        out += "    chargeSocLimitType = 1;\n";
        out += "}\n";
    }
    return out;
}

// --- object runtime ---

SmartChargeClient Machine::smartChargeClient() const {
    return faults_.smartChargeClient.value_or(config_.profile.services.smartChargeClient);
}

std::optional<RuntimeClass> Machine::runtimeClass(std::string_view name) const {
    if (name != names::smartChargeClientClass) return std::nullopt;
    SmartChargeClient kind = smartChargeClient();
    if (kind == SmartChargeClient::missing) return std::nullopt;
    RuntimeClass cls;
    cls.id = 0x1f0a3c000;
    cls.framework = std::string(names::powerUIFrameworkPath);
    cls.methods.push_back({"init", "@16@0:8"});
    for (const auto& method : names::smartChargeClientMethods) {
        std::string types(method.types);
        if (kind == SmartChargeClient::misencoded && method.selector == faults_.misencodedSelector) {
            // An older macOS answered a plain BOOL where this one answers a wider integer.
            types[0] = types[0] == 'B' ? 'Q' : 'B';
        }
        cls.methods.push_back({std::string(method.selector), types});
    }
    cls.methods.push_back({"clientName", "@16@0:8"});
    return cls;
}

std::optional<std::uint64_t> Machine::allocate(std::string_view className) {
    if (!runtimeClass(className)) return std::nullopt;
    std::uint64_t id = nextObject_;
    nextObject_ += 0x20;
    objects_[id] = std::string(className);
    while (objects_.size() > kMaxObjects) objects_.erase(objects_.begin());
    return id;
}

MessageReply Machine::send(std::uint64_t object, std::string_view selector, const Json& arguments) {
    auto o = objects_.find(object);
    if (o == objects_.end()) throw tw::Error("message sent to an unknown object");
    auto cls = runtimeClass(o->second);
    if (!cls) throw tw::Error("message sent to an object whose class is gone");
    bool known = false;
    for (const auto& m : cls->methods) known = known || m.selector == selector;
    if (!known) throw tw::Error("unrecognized selector " + std::string(selector));

    update();
    if (selector == names::selector::initWithClientName) {
        bool named = arguments.is_array() && arguments.size() == 1 && arguments[0].is_string();
        return {named ? object : 0, std::nullopt};
    }
    if (selector == names::selector::isMCLSupported) {
        return {smartChargeClient() == SmartChargeClient::unsupported ? 0u : 1u, std::nullopt};
    }
    if (selector == names::selector::isMCLCurrentlyEnabled) {
        if (faults_.smartChargeReadError) return {0, std::string(kSmartChargeReadError)};
        return {macOSLimit_.enabled ? 1u : 0u, std::nullopt};
    }
    if (selector == names::selector::getMCLLimitWithError) {
        if (faults_.smartChargeReadError) return {0, std::string(kSmartChargeReadError)};
        return {std::uint64_t(macOSLimit_.limitPercent & 0xff), std::nullopt};
    }
    if (selector == names::selector::enableMCL || selector == names::selector::disableMCL) {
        if (faults_.smartChargeRefusal == "error") return {0, std::string(kSmartChargeRefused)};
        if (faults_.smartChargeRefusal == "silent") return {0, std::nullopt};
        changeMacOSLimit(selector == names::selector::enableMCL);
        return {1, std::nullopt};
    }
    return {0, std::nullopt};
}

// --- the power-management tool ---

std::string Machine::pmsetCustomListing() const {
    const bool powerMode = config_.profile.services.powerModes != PowerModeSupport::lowPowerOnly;
    static const char* order[] = {"lowpowermode", "powermode", "standby",      "ttyskeepawake", "hibernatemode",
                                  "powernap",     "disksleep", "sleep",        "displaysleep",  "tcpkeepalive",
                                  "womp"};
    std::string out;
    for (const char* source : {"Battery Power", "AC Power"}) {
        out += std::string(source) + ":\n";
        out += " Sleep On Power Button 1\n";
        for (const char* key : order) {
            if (!powerMode && std::string_view(key) == "powermode") continue;
            char line[64];
            std::snprintf(line, sizeof line, " %-20s %d\n", key, pmsetSettings_.at(source).at(key));
            out += line;
        }
    }
    return out;
}

std::string Machine::pmsetBatteryListing() {
    const BatteryState& b = physics_.state();
    std::string state;
    std::optional<int> minutes;
    if (b.charging) {
        state = b.percent() >= 95 ? "finishing charge" : "charging";
        minutes = physics_.minutesToFull();
    } else if (b.externalPower) {
        state = b.fullyCharged ? "charged" : "AC attached; not charging";
        minutes = 0;
    } else {
        state = "discharging";
        minutes = physics_.minutesToEmpty();
    }
    std::string out = std::string("Now drawing from '") + (b.externalPower ? "AC Power" : "Battery Power") + "'\n";
    out += " -InternalBattery-0 (id=24117347)\t" + std::to_string(b.percent()) + "%; " + state + "; " +
           minutesText(minutes) + " present: true\n";
    return out;
}

ToolOutput Machine::pmset(const std::vector<std::string>& arguments, uid_t caller) {
    update();
    ToolOutput out;
    out.delaySeconds = faults_.pmsetDelaySeconds;
    auto fail = [&](std::string message) {
        out.standardError = std::move(message) + "\n";
        out.exitStatus = 1;
        return out;
    };
    if (arguments.empty()) {
        return fail("Usage: pmset [-a | -b | -c] <setting> <value> ...\n       pmset -g [custom | battlimit | batt | live]");
    }
    if (arguments[0] == "-g") {
        std::string what = arguments.size() > 1 ? arguments[1] : "live";
        if (what == "custom") {
            out.standardOutput = pmsetCustomListing();
        } else if (what == "battlimit") {
            out.standardOutput = battlimitListing();
        } else if (what == "batt" || what == "ps") {
            out.standardOutput = pmsetBatteryListing();
        } else if (what == "live") {
            const auto& current = pmsetSettings_.at(physics_.state().externalPower ? "AC Power" : "Battery Power");
            std::string text = "System-wide power settings:\n";
            text += std::string(" SleepDisabled\t\t") + (sleepDisabled_ ? "1" : "0") + "\n";
            text += "Currently in use:\n";
            for (const auto& [key, value] : current) {
                if (key == "powermode" && config_.profile.services.powerModes == PowerModeSupport::lowPowerOnly) continue;
                char line[64];
                std::snprintf(line, sizeof line, " %-20s %d\n", key.c_str(), value);
                text += line;
            }
            out.standardOutput = text;
        } else {
            return fail("pmset: unknown display option " + what);
        }
        return out;
    }

    // Setters: an optional scope, then setting and value pairs. Everything is checked before
    // anything changes.
    std::size_t i = 0;
    std::vector<std::string> sources = {"Battery Power", "AC Power"};
    if (arguments[0] == "-a") {
        i = 1;
    } else if (arguments[0] == "-b") {
        sources = {"Battery Power"};
        i = 1;
    } else if (arguments[0] == "-c") {
        sources = {"AC Power"};
        i = 1;
    }
    if (i >= arguments.size() || (arguments.size() - i) % 2 != 0) return fail("pmset: settings come in pairs");
    std::vector<std::pair<std::string, int>> changes;
    const PowerModeSupport modes = config_.profile.services.powerModes;
    for (; i < arguments.size(); i += 2) {
        const std::string& key = arguments[i];
        auto value = integerArgument(arguments[i + 1]);
        if (!value) return fail("pmset: " + key + " takes a number");
        bool known = key == "disablesleep" || (pmsetSettings_.at("AC Power").count(key) > 0);
        if (key == "powermode" && modes == PowerModeSupport::lowPowerOnly) known = false;
        if (!known) return fail("pmset: unknown setting " + key);
        if (key == "powermode" && (*value < 0 || *value > 2 || (*value == 2 && modes == PowerModeSupport::noHighPower))) {
            return fail("pmset: powermode " + std::to_string(*value) + " is not supported on this Mac");
        }
        if (key == "lowpowermode" && (*value < 0 || *value > 1)) return fail("pmset: lowpowermode takes 0 or 1");
        if (*value < 0) return fail("pmset: " + key + " takes a number of 0 or more");
        changes.emplace_back(key, *value);
    }
    if (!isRoot(caller)) return fail(std::string(kNotRoot));
    for (const auto& [key, value] : changes) {
        if (key == "disablesleep") {
            sleepDisabled_ = value != 0;
            continue;
        }
        for (const auto& source : sources) {
            auto& s = pmsetSettings_[source];
            s[key] = value;
            if (key == "powermode") s["lowpowermode"] = value == 1 ? 1 : 0;
            if (key == "lowpowermode" && modes != PowerModeSupport::lowPowerOnly) s["powermode"] = value;
        }
    }
    afterChange();
    return out;
}

bool Machine::setSystemPowerSetting(std::string_view name, bool value, uid_t caller) {
    if (!isRoot(caller)) return false;
    if (name != "SleepDisabled") return false;
    sleepDisabled_ = value;
    return true;
}

// --- lasting state ---

Json Machine::savedState() {
    update();
    const BatteryState& b = physics_.state();
    Json preferences = Json::array();
    for (const auto& [uid, domains] : preferences_) {
        for (const auto& [domain, values] : domains) {
            preferences.push_back({{"uid", uid}, {"domain", domain}, {"values", values}});
        }
    }
    Json pmset = Json::object();
    for (const auto& [source, settings] : pmsetSettings_) {
        for (const auto& [key, value] : settings) pmset[source][key] = value;
    }
    Json state = {{"profile", config_.profile.name},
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
                  {"macOSLimit", {{"enabled", macOSLimit_.enabled}, {"limit", macOSLimit_.limitPercent}}},
                  {"preferences", preferences},
                  {"pmset", pmset},
                  {"sleepDisabled", sleepDisabled_}};
    if (conditionOverride_) state["condition"] = *conditionOverride_;
    return state;
}

void Machine::restoreState(const Json& state) {
    if (!state.is_object() || state.value("profile", std::string()) != config_.profile.name) return;
    update();
    BatteryState& b = physics_.mutableState();
    auto number = [](const Json& object, const char* key, double& into, double min, double max) {
        auto it = object.find(key);
        if (it != object.end() && it->is_number() && it->get<double>() >= min && it->get<double>() <= max) {
            into = it->get<double>();
        }
    };
    auto flag = [](const Json& object, const char* key, bool& into) {
        auto it = object.find(key);
        if (it != object.end() && it->is_boolean()) into = it->get<bool>();
    };
    auto text = [](const Json& object, const char* key, std::string& into) {
        auto it = object.find(key);
        if (it != object.end() && it->is_string()) into = it->get<std::string>();
    };
    if (auto battery = state.find("battery"); battery != state.end() && battery->is_object()) {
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
        double percent = macOSLimit_.limitPercent;
        number(*limit, "limit", percent, 1, 100);
        macOSLimit_.limitPercent = int(percent);
        flag(*limit, "enabled", macOSLimit_.enabled);
    }
    if (auto saved = state.find("preferences"); saved != state.end() && saved->is_array()) {
        for (const auto& entry : *saved) {
            if (!entry.is_object() || !entry.value("uid", Json()).is_number_unsigned() ||
                !entry.value("domain", Json()).is_string() || !entry.value("values", Json()).is_object()) {
                continue;
            }
            preferences_[uid_t(entry["uid"].get<std::uint64_t>())][entry["domain"].get<std::string>()] = entry["values"];
        }
    }
    if (auto pmset = state.find("pmset"); pmset != state.end() && pmset->is_object()) {
        for (auto& [source, settings] : pmsetSettings_) {
            auto saved = pmset->find(source);
            if (saved == pmset->end() || !saved->is_object()) continue;
            for (auto& [key, value] : settings) {
                auto v = saved->find(key);
                if (v != saved->end() && v->is_number_integer()) value = v->get<int>();
            }
        }
    }
    flag(state, "sleepDisabled", sleepDisabled_);
    if (auto condition = state.find("condition"); condition != state.end() && condition->is_string()) {
        conditionOverride_ = condition->get<std::string>();
    }
    registerMacOSLimit();
    afterChange();
    outbox_ = {};
}

// --- sysctl ---

std::optional<Json> Machine::sysctl(std::string_view name) const {
    auto bytes = hardware_.settings().value(name);
    if (!bytes) return std::nullopt;
    Json array = Json::array();
    for (auto b : *bytes) array.push_back(b);
    return array;
}

}  // namespace tw::macsim
