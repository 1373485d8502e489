/*
 * Derives figures from a battery snapshot and turns snapshots into JSON and back; nothing here
 * keeps state between calls. The power flow and the switched-off check share one threshold, so
 * both agree on when an adapter counts as delivering nothing. The condition functions reduce a
 * free text to a fixed wording that later comparisons rely on. The JSON writers and readers mirror
 * each other key by key, so a field added to one side needs its counterpart on the other.
 */
#include "core/battery/BatterySnapshot.hpp"

#include <algorithm>
#include <cctype>

#include "core/battery/BatteryFieldsJson.hpp"
#include "core/json/Json.hpp"

namespace tw::core {

using json::Json;

namespace {
// Below this an adapter that is plugged in delivers nothing: what flows is the switched-off
// adapter's own idle draw.
constexpr double kSwitchedOffAdapterW = 0.5;

// An unknown adapter figure gives false: a missing measurement is no proof of an idle adapter.
bool deliversNothing(const std::optional<double>& adapterW) {
    return adapterW && *adapterW < kSwitchedOffAdapterW;
}
}  // namespace

// The current must be strictly negative: plugged in with 0.2 W and -1.5 A gives true, while 0 A or
// an adapter figure of exactly 0.5 W gives false.
bool adapterSwitchedOff(const BatterySnapshot& s) {
    return s.isPluggedIn && deliversNothing(s.adapterPowerW) && s.amperageA < 0;
}

// The result is not capped: 5200 mAh against a design of 5000 mAh gives 104.
double capacityHealthPercent(std::int64_t maxCapacity, std::int64_t designCapacity) {
    if (designCapacity <= 0) return 0;
    return static_cast<double>(maxCapacity) / static_cast<double>(designCapacity) * 100.0;
}

// Battery, load and input are worked out in this order because the later figures are built from
// the earlier ones.
PowerFlow::PowerFlow(const BatterySnapshot& s) {
    const bool plugged = s.isPluggedIn;
    // The adapter's figure only means something while a cable is in.
    const std::optional<double> adapter = plugged ? s.adapterPowerW : std::nullopt;
    const std::optional<double> system = s.systemPowerW;

    double battery = s.voltageV * s.amperageA;
    // While the battery alone powers the Mac (unplugged, or the adapter switched off), the
    // system's own figure is the better measure of the drain.
    if (battery < 0 && system && (!plugged || deliversNothing(adapter))) {
        battery = -*system;
    }
    double load;
    if (system) {
        load = *system;
    } else if (plugged && adapter) {
        // What the adapter delivers and the battery does not take feeds the Mac: 60 W with 20 W
        // going into the battery leaves 40 W, and 60 W with the battery giving 10 W makes 70 W.
        load = std::max(*adapter - battery, 0.0);
    } else {
        load = std::max(-battery, 0.0);
    }
    // Plugged in without an adapter figure, the input is what battery and Mac take together: 20 W
    // of charging plus a 15 W load gives 35 W.
    double in;
    if (!plugged) {
        in = 0;
    } else if (adapter) {
        in = *adapter;
    } else {
        in = std::max(battery + load, 0.0);
    }
    adapterInW = in;
    systemLoadW = load;
    batteryW = battery;
    displayW = std::nullopt;
}

namespace BatteryCondition {

namespace {
// Takes an unsigned char because std::isspace is undefined for negative values other than EOF.
bool isBlank(unsigned char c) {
    return std::isspace(c) != 0;
}
}  // namespace

std::optional<std::string> normalized(std::string_view text) {
    auto begin = std::find_if_not(text.begin(), text.end(),
                                  [](char c) { return isBlank(static_cast<unsigned char>(c)); });
    // The backward search stops at begin, so a text of blanks alone ends with begin equal to end
    // and gives no condition.
    auto end = std::find_if_not(text.rbegin(), std::make_reverse_iterator(begin), [](char c) {
                   return isBlank(static_cast<unsigned char>(c));
               }).base();
    if (begin >= end) return std::nullopt;
    std::string trimmed(begin, end);

    // Dropping spaces and case lets "Check Battery" and "CheckBattery" meet the same table entry,
    // "checkbattery".
    std::string key;
    for (char c : trimmed) {
        if (c == ' ') continue;
        key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (key == "good" || key == "normal") return std::string(normal);
    static constexpr std::string_view needsService[] = {
        "fair",           "poor",        "checkbattery", "servicerecommended",
        "servicebattery", "replacesoon", "replacenow",   "permanentbatteryfailure"};
    if (std::find(std::begin(needsService), std::end(needsService), key) !=
        std::end(needsService)) {
        return std::string(serviceRecommended);
    }

    // Unknown texts come in camel case from the battery ("CheckBatterySoon"): make them words.
    std::string out;
    // A space goes in only between a lower-case and an upper-case letter, so a run of capitals
    // stays together and a text that already has spaces gets no second one.
    for (char c : trimmed) {
        unsigned char uc = static_cast<unsigned char>(c);
        if (std::isupper(uc) && !out.empty() &&
            std::islower(static_cast<unsigned char>(out.back()))) {
            out.push_back(' ');
        }
        out.push_back(c);
    }
    // The trimmed text is not empty here, so out has a first character.
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Compares exactly, so it expects the output of normalized(): a raw "Good" or "normal" gives
// false.
bool isNormal(std::string_view text) {
    return text == normal;
}

}  // namespace BatteryCondition

Json toJson(const AdapterInfo& a) {
    Json j = Json::object();
    j["watts"] = a.watts;
    j["voltageV"] = a.voltageV;
    j["currentA"] = a.currentA;
    json::putOptional(j, "name", a.name);
    json::putOptional(j, "manufacturer", a.manufacturer);
    json::putOptional(j, "serial", a.serial);
    json::putOptional(j, "firmware", a.firmware);
    return j;
}

AdapterInfo adapterInfoFromJson(const Json& j) {
    json::requireObject(j, "adapter");
    AdapterInfo a;
    a.watts = json::requireInt32(j, "watts");
    a.voltageV = json::requireDouble(j, "voltageV");
    a.currentA = json::requireDouble(j, "currentA");
    a.name = json::optionalString(j, "name");
    a.manufacturer = json::optionalString(j, "manufacturer");
    a.serial = json::optionalString(j, "serial");
    a.firmware = json::optionalString(j, "firmware");
    return a;
}

Json toJson(const BatterySnapshot& s, json::DateStyle dates) {
    Json j = Json::object();
    json::putBatteryFields(j, s, dates);
    j["isFullyCharged"] = s.isFullyCharged;
    j["voltageV"] = s.voltageV;
    j["amperageA"] = s.amperageA;
    json::putOptional(j, "designCycleCount", s.designCycleCount);
    j["nominalCapacity"] = s.nominalCapacity;
    j["currentCapacity"] = s.currentCapacity;
    json::putOptional(j, "timeToFullMinutes", s.timeToFullMinutes);
    json::putOptional(j, "timeToEmptyMinutes", s.timeToEmptyMinutes);
    json::putOptional(j, "condition", s.condition);
    json::putOptional(j, "serial", s.serial);
    j["lidClosed"] = s.lidClosed;
    if (s.adapter) j["adapter"] = toJson(*s.adapter);
    json::putOptional(j, "systemPowerW", s.systemPowerW);
    json::putOptional(j, "adapterPowerW", s.adapterPowerW);
    return j;
}

BatterySnapshot batterySnapshotFromJson(const Json& j) {
    json::requireObject(j, "snapshot");
    BatterySnapshot s;
    json::readBatteryFields(j, s);
    s.isFullyCharged = json::requireBool(j, "isFullyCharged");
    s.voltageV = json::requireDouble(j, "voltageV");
    s.amperageA = json::requireDouble(j, "amperageA");
    s.designCycleCount = json::optionalInt32(j, "designCycleCount");
    s.nominalCapacity = json::requireInt32(j, "nominalCapacity");
    s.currentCapacity = json::requireInt32(j, "currentCapacity");
    s.timeToFullMinutes = json::optionalInt32(j, "timeToFullMinutes");
    s.timeToEmptyMinutes = json::optionalInt32(j, "timeToEmptyMinutes");
    s.condition = json::optionalString(j, "condition");
    s.serial = json::optionalString(j, "serial");
    s.lidClosed = json::requireBool(j, "lidClosed");
    auto it = j.find("adapter");
    // A missing or null adapter leaves the field empty; one that is present must decode
    // completely.
    if (it != j.end() && !it->is_null()) s.adapter = adapterInfoFromJson(*it);
    s.systemPowerW = json::optionalDouble(j, "systemPowerW");
    s.adapterPowerW = json::optionalDouble(j, "adapterPowerW");
    return s;
}

}  // namespace tw::core
