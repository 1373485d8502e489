/*
 * Keeps one table of power settings per power source and serves the pmset command line from it.
 * The constructor fills the table, and its keys then decide which settings a setter accepts, a
 * listing prints and a restore takes over. pmset either prints a listing, from the table, the
 * battery state or the macOS limit, or checks a whole list of changes and then applies it. The
 * sleep-disabled flag stands beside the table, because it belongs to no source.
 */
#include "macsim/PowerManagement.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tw::macsim {

namespace {

constexpr std::string_view kNotRoot = "pmset must be run as root";

// Takes the text only when all of it is one int: "10x" stops before the end, an empty string has
// no digits and a value too large for int sets an error, so each gives nullopt. from_chars accepts
// a leading minus, which leaves negative values to the caller's range checks.
std::optional<int> integerArgument(std::string_view text) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// 95 minutes become "1:35 remaining"; the minutes are padded, so 65 reads "1:05".
std::string minutesText(std::optional<int> minutes) {
    if (!minutes) return "(no estimate)";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d remaining", *minutes / 60, *minutes % 60);
    return buffer;
}

}  // namespace

PowerManagement::PowerManagement(const MacProfile& profile, const Physics& physics,
                                 const MacOSLimit& limit, const ServiceFaults& faults)
    : profile_(profile), physics_(physics), limit_(limit), faults_(faults) {
    // Both sources must get the same keys: pmset looks a key up under "AC Power" alone, and
    // customListing reads its fixed key list from each source with at(), which throws when a key
    // is missing.
    for (const char* source : {"Battery Power", "AC Power"}) {
        bool battery = std::strcmp(source, "Battery Power") == 0;
        settings_[source] = {
            {"lowpowermode", 0},  {"powermode", 0},           {"standby", 1},
            {"ttyskeepawake", 1}, {"hibernatemode", 3},       {"powernap", battery ? 0 : 1},
            {"disksleep", 10},    {"sleep", battery ? 1 : 0}, {"displaysleep", battery ? 2 : 10},
            {"tcpkeepalive", 1},  {"womp", battery ? 0 : 1}};
    }
}

// An unknown source or key throws std::out_of_range instead of adding an entry.
int PowerManagement::setting(const std::string& source, const std::string& key) const {
    return settings_.at(source).at(key);
}

bool PowerManagement::lowPowerModeInUse() const {
    return setting(physics_.state().externalPower ? "AC Power" : "Battery Power", "lowpowermode") !=
           0;
}

std::string PowerManagement::customListing() const {
    const bool powerMode = profile_.services.powerModes != PowerModeSupport::lowPowerOnly;
    // A fixed order, since the map itself would give the keys alphabetically. A key added here
    // must also be in the constructor's table.
    static const char* order[] = {"lowpowermode",  "powermode",    "standby",   "ttyskeepawake",
                                  "hibernatemode", "powernap",     "disksleep", "sleep",
                                  "displaysleep",  "tcpkeepalive", "womp"};
    std::string out;
    for (const char* source : {"Battery Power", "AC Power"}) {
        out += std::string(source) + ":\n";
        out += " Sleep On Power Button 1\n";
        for (const char* key : order) {
            if (!powerMode && std::string_view(key) == "powermode") continue;
            char line[64];
            std::snprintf(line, sizeof line, " %-20s %d\n", key, settings_.at(source).at(key));
            out += line;
        }
    }
    return out;
}

std::string PowerManagement::batteryListing() const {
    const BatteryState& b = physics_.state();
    std::string state;
    std::optional<int> minutes;
    // Charging is asked first because external power may be present in that state too. At 95
    // percent the text turns from "charging" to "finishing charge".
    if (b.charging) {
        state = b.percent() >= 95 ? "finishing charge" : "charging";
        minutes = physics_.minutesToFull();
    } else if (b.externalPower) {
        state = b.fullyCharged ? "charged" : "AC attached; not charging";
        // Zero, not nullopt, so a Mac on its adapter that is not charging prints "0:00 remaining"
        // and not "(no estimate)".
        minutes = 0;
    } else {
        state = "discharging";
        minutes = physics_.minutesToEmpty();
    }
    std::string out = std::string("Now drawing from '") +
                      (b.externalPower ? "AC Power" : "Battery Power") + "'\n";
    out += " -InternalBattery-0 (id=24117347)\t" + std::to_string(b.percent()) + "%; " + state +
           "; " + minutesText(minutes) + " present: true\n";
    return out;
}

PowerManagement::Run PowerManagement::pmset(const std::vector<std::string>& arguments,
                                            bool callerIsRoot) {
    Run run;
    ToolOutput& out = run.output;
    // Set before the first return, so that listings and failures carry the delay as well.
    out.delaySeconds = faults_.pmsetDelaySeconds;
    // Fills the shared run and returns a copy of it; changed is still false at each place that
    // calls this.
    auto fail = [&](std::string message) {
        out.standardError = std::move(message) + "\n";
        out.exitStatus = 1;
        return run;
    };
    if (arguments.empty()) {
        return fail(
            "Usage: pmset [-a | -b | -c] <setting> <value> ...\n       pmset -g [custom | "
            "battlimit | batt | live]");
    }
    if (arguments[0] == "-g") {
        std::string what = arguments.size() > 1 ? arguments[1] : "live";
        if (what == "custom") {
            out.standardOutput = customListing();
        } else if (what == "battlimit") {
            out.standardOutput = limit_.battlimitListing();
        } else if (what == "batt" || what == "ps") {
            out.standardOutput = batteryListing();
        } else if (what == "live") {
            // Shows only the source in use, in the map's alphabetical order, unlike the custom
            // listing.
            const auto& current =
                settings_.at(physics_.state().externalPower ? "AC Power" : "Battery Power");
            std::string text = "System-wide power settings:\n";
            text += std::string(" SleepDisabled\t\t") + (sleepDisabled_ ? "1" : "0") + "\n";
            text += "Currently in use:\n";
            for (const auto& [key, value] : current) {
                if (key == "powermode" &&
                    profile_.services.powerModes == PowerModeSupport::lowPowerOnly)
                    continue;
                char line[64];
                std::snprintf(line, sizeof line, " %-20s %d\n", key.c_str(), value);
                text += line;
            }
            out.standardOutput = text;
        } else {
            return fail("pmset: unknown display option " + what);
        }
        return run;
    }

    // Setters: an optional scope, then setting and value pairs. Everything is checked before
    // anything changes.
    std::size_t i = 0;
    // Without a scope the changes go to both sources, as with -a.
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
    // "-a sleep" leaves one argument after the scope and is refused, as is "-a" with nothing
    // behind it.
    if (i >= arguments.size() || (arguments.size() - i) % 2 != 0)
        return fail("pmset: settings come in pairs");
    std::vector<std::pair<std::string, int>> changes;
    const PowerModeSupport modes = profile_.services.powerModes;
    for (; i < arguments.size(); i += 2) {
        const std::string& key = arguments[i];
        auto value = integerArgument(arguments[i + 1]);
        if (!value) return fail("pmset: " + key + " takes a number");
        // disablesleep is accepted by name because it has no entry in the table.
        bool known = key == "disablesleep" || (settings_.at("AC Power").count(key) > 0);
        if (key == "powermode" && modes == PowerModeSupport::lowPowerOnly) known = false;
        if (!known) return fail("pmset: unknown setting " + key);
        // Mode 2 needs a Mac that supports it; 0 and 1 are open to each Mac that has powermode at
        // all.
        if (key == "powermode" &&
            (*value < 0 || *value > 2 || (*value == 2 && modes == PowerModeSupport::noHighPower))) {
            return fail("pmset: powermode " + std::to_string(*value) +
                        " is not supported on this Mac");
        }
        if (key == "lowpowermode" && (*value < 0 || *value > 1))
            return fail("pmset: lowpowermode takes 0 or 1");
        if (*value < 0) return fail("pmset: " + key + " takes a number of 0 or more");
        changes.emplace_back(key, *value);
    }
    // Asked after the arguments are checked, so a caller who is not root still hears about a
    // malformed command first. Listings have returned by now and need no root.
    if (!callerIsRoot) return fail(std::string(kNotRoot));
    // Pairs apply in the order given, so a later one wins: "powermode 2 lowpowermode 1" ends with
    // both settings at 1.
    for (const auto& [key, value] : changes) {
        // The flag holds for the whole system, so the scope has no effect on it.
        if (key == "disablesleep") {
            sleepDisabled_ = value != 0;
            continue;
        }
        for (const auto& source : sources) {
            auto& s = settings_[source];
            s[key] = value;
            // The two settings describe one state and are kept in step: powermode 1 means
            // lowpowermode 1, while 0 and 2 mean lowpowermode 0. Where only low power exists,
            // powermode is left untouched and hidden.
            if (key == "powermode") s["lowpowermode"] = value == 1 ? 1 : 0;
            if (key == "lowpowermode" && modes != PowerModeSupport::lowPowerOnly)
                s["powermode"] = value;
        }
    }
    // Set for each accepted command, even when the values equal the old ones.
    run.changed = true;
    return run;
}

bool PowerManagement::setSystemPowerSetting(std::string_view name, bool value, bool callerIsRoot) {
    if (!callerIsRoot) return false;
    if (name != "SleepDisabled") return false;
    sleepDisabled_ = value;
    return true;
}

// Leaves out the sleep-disabled flag, which has its own getter and restore method.
OrderedJson PowerManagement::savedSettings() const {
    OrderedJson pmset = OrderedJson::object();
    for (const auto& [source, settings] : settings_) {
        for (const auto& [key, value] : settings) pmset[source][key] = value;
    }
    return pmset;
}

// Walks the known settings, not the saved ones, so no new key can enter the table. A source or
// value that is absent or of the wrong type keeps its present setting.
void PowerManagement::restoreSettings(const OrderedJson& saved) {
    for (auto& [source, settings] : settings_) {
        auto values = saved.find(source);
        if (values == saved.end() || !values->is_object()) continue;
        for (auto& [key, value] : settings) {
            auto v = values->find(key);
            if (v != values->end() && v->is_number_integer()) value = v->get<int>();
        }
    }
}

}  // namespace tw::macsim
