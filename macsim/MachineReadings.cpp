/*
 * Turns one battery state into the answers of three power services: registry entries, a
 * power-source list and a system report. Readings are worked out afresh on each call from the
 * referenced physics, settings and faults; the only state held here is an optional condition text.
 * A registry request is dispatched on its class name to a writer, which builds either a tree or
 * text. A report request checks its arguments and the faults first, then renders the report tree
 * as JSON or as indented lines.
 */
#include "macsim/MachineReadings.hpp"

#include <algorithm>
#include <cmath>

#include "platform/iokit/PowerSources.hpp"
#include "platform/iokit/Registry.hpp"
#include "platform/json/JsonWriter.hpp"
#include "platform/mac/MacNames.hpp"

namespace tw::macsim {

namespace {

// Written in the registry's two average-time fields when the physics has no estimate. Other
// readings use 0 for the same case, so the two are not interchangeable.
constexpr int kNoEstimate = 65535;
constexpr double kZeroCelsiusInKelvin = 273.15;
// A health above this share of the design capacity counts as normal.
constexpr double kHealthyPercent = 80.0;

// Halves round away from zero, so charge and discharge currents round alike: 849.5 gives 850 and
// -849.5 gives -850.
long long rounded(double v) {
    return std::llround(v);
}

std::string percentText(long long percent) {
    return std::to_string(percent) + "%";
}

}  // namespace

MachineReadings::MachineReadings(const MacProfile& profile, const SimClock& clock,
                                 const Physics& physics, const PowerManagement& power,
                                 const ServiceFaults& faults)
    : profile_(profile), clock_(clock), physics_(physics), power_(power), faults_(faults) {}

// An override wins outright, even an empty text. Otherwise full capacity is compared with design
// capacity: 4000 of 5000 mAh is exactly 80 % and still "Normal", 3999 is not. A design capacity of
// zero counts as 100 %, which avoids the division.
std::string MachineReadings::batteryCondition() const {
    if (conditionOverride_) return *conditionOverride_;
    const BatteryState& b = physics_.state();
    double health =
        b.designCapacitymAh > 0 ? b.maxCapacitymAh / b.designCapacitymAh * 100.0 : 100.0;
    return health >= kHealthyPercent ? "Normal" : "Service Recommended";
}

// Uses the same threshold as batteryCondition() but the power-source list's own wording. An
// override is passed through unchanged, so both services then show the same text.
std::string MachineReadings::powerSourceHealth() const {
    if (conditionOverride_) return *conditionOverride_;
    const BatteryState& b = physics_.state();
    double health =
        b.designCapacitymAh > 0 ? b.maxCapacitymAh / b.designCapacitymAh * 100.0 : 100.0;
    return health >= kHealthyPercent ? "Good" : "Check Battery";
}

// The battery's entry is written key by key, in the registry's order, either as a tree or
// straight as the text of a reply: both come from this one list.
template <class Writer>
void MachineReadings::writeBatteryEntry(Writer& w) const {
    const BatteryState& b = physics_.state();
    const bool appleSilicon = profile_.chip == smc::MacChip::appleSilicon;
    const bool raw = profile_.services.registryHasRawCapacities;
    // Capacities, current and voltage are rounded once here, so keys that repeat a figure in this
    // entry agree.
    const long long currentmAh = rounded(b.currentCapacitymAh);
    const long long maxmAh = rounded(b.maxCapacitymAh);
    // Amps to milliamps with the sign kept: negative means the battery is discharging, so -0.85 A
    // becomes -850.
    const long long amperage = rounded(b.currentA * 1000.0);
    const long long voltage = rounded(b.voltageV * 1000.0);
    // At most one of these holds a value: time to full needs a positive current, time to empty a
    // negative one. At rest both are empty.
    const auto toFull = physics_.minutesToFull();
    const auto toEmpty = physics_.minutesToEmpty();
    // The physics adds fractions of a cycle as charge drains; only completed cycles are reported,
    // so 211.9 shows as 211.
    const int cycles = int(std::floor(b.cycleCount));
    auto field = [&w](std::string_view key, const auto& value) {
        w.key(key);
        w.value(value);
    };

    w.beginObject();
    w.key("AdapterDetails");
    w.beginObject();
    // Tests the cable, not external power: an adapter the Mac has switched off is still plugged in
    // and keeps its details, while ExternalConnected below turns false.
    if (b.cableConnected) {
        const AdapterProfile& a = b.adapter;
        field("AdapterID", 0);
        field("AdapterVoltage", rounded(a.voltageV * 1000.0));
        // Rated current in milliamps, from power over voltage: 60 W at 20 V gives 3000.
        field("Current", rounded(a.watts / a.voltageV * 1000.0));
        field("Description", "pd charger");
        field("FamilyCode", -536854528);
        field("FwVersion", a.firmware);
        field("IsWireless", false);
        field("Manufacturer", a.manufacturer);
        field("Name", a.name);
        field("SerialString", a.serial);
        field("Watts", a.watts);
    } else {
        // Without a cable the object stays in the entry, holding just this zero.
        field("FamilyCode", 0);
    }
    w.endObject();
    if (raw) {
        field("AppleRawCurrentCapacity", currentmAh);
        field("AppleRawMaxCapacity", maxmAh);
    }
    field("Amperage", amperage);
    field("AvgTimeToEmpty", toEmpty ? *toEmpty : kNoEstimate);
    field("AvgTimeToFull", toFull ? *toFull : kNoEstimate);
    w.key("BatteryData");
    w.beginObject();
    field("CycleCount", cycles);
    field("DesignCapacity", rounded(b.designCapacitymAh));
    w.key("LifetimeData");
    w.beginObject();
    field("MaximumTemperature", 46);
    field("MinimumTemperature", 9);
    field("TotalOperatingTime", 11432);
    w.endObject();
    w.key("Qmax");
    w.beginArray();
    // One value per cell in series, each 3 % above the pack's full capacity: 5000 mAh gives 5150
    // for every cell.
    for (int i = 0; i < b.cellsInSeries; ++i) w.value(rounded(b.maxCapacitymAh * 1.03));
    w.endArray();
    field("StateOfCharge", b.percent());
    field("Voltage", voltage);
    w.endObject();
    field("BatteryInstalled", true);
    // The unit depends on the profile. At 4000 of 5000 mAh, a registry with raw capacities reports
    // 80 here and 100 as MaxCapacity, with the mAh in the AppleRaw keys; otherwise these two keys
    // carry 4000 and 5000 themselves. Both must switch together, or their ratio loses its meaning.
    field("CurrentCapacity", raw ? (long long)b.percent() : currentmAh);
    field("CycleCount", cycles);
    field("DesignCapacity", rounded(b.designCapacitymAh));
    if (b.designCycleCount) field("DesignCycleCount9C", *b.designCycleCount);
    field("DeviceName", profile_.battery.deviceName);
    field("ExternalChargeCapable", true);
    field("ExternalConnected", b.externalPower);
    field("FullyCharged", b.fullyCharged);
    field("InstantAmperage", amperage);
    field("IsCharging", b.charging);
    field("MaxCapacity", raw ? 100LL : maxmAh);
    // Full capacity plus 2 % of the design capacity: 4500 mAh of a 5000 mAh design gives 4600.
    field("NominalChargeCapacity", rounded(b.maxCapacitymAh + 0.02 * b.designCapacitymAh));
    field("Serial", profile_.battery.serial);
    // At 26.85 degrees Celsius, Apple silicon writes 3000 (300.0 K) and Intel writes 2685.
    // VirtualTemperature, further down, uses the Intel scale on Apple silicon.
    if (appleSilicon) {
        // Apple silicon reports tenths of a kelvin, Intel hundredths of a degree Celsius.
        field("Temperature", rounded((b.temperatureC + kZeroCelsiusInKelvin) * 10.0));
    } else {
        field("Temperature", rounded(b.temperatureC * 100.0));
    }
    // Takes whichever estimate exists, and 0 when the battery is neither charging nor discharging.
    field("TimeRemaining", toEmpty ? *toEmpty : (toFull ? *toFull : 0));
    field("UpdateTime", rounded(clock_.now()));
    if (appleSilicon) field("VirtualTemperature", rounded(b.temperatureC * 100.0));
    field("Voltage", voltage);
    w.endObject();
}

// Each refusal returns before the writer is touched. The text form depends on this, since its
// writer may already hold part of a reply that could not be taken back.
template <class Writer>
bool MachineReadings::writeRegistryProperties(std::string_view className, Writer& w) const {
    if (className == platform::iokit::kSmartBatteryClass) {
        if (faults_.noBattery) return false;
        writeBatteryEntry(w);
        return true;
    }
    if (className == platform::iokit::kRootDomainClass) {
        w.beginObject();
        // This fault removes both lid keys rather than reporting an open lid, so a reader sees
        // them as absent.
        if (!faults_.noClamshell) {
            w.key("AppleClamshellCausesSleep");
            w.value(true);
            w.key("AppleClamshellState");
            w.value(physics_.state().lidClosed);
        }
        w.key("IOSleepSupported");
        w.value(true);
        w.key("SleepDisabled");
        w.value(power_.sleepDisabled());
        w.key("System Capabilities");
        w.value(7);
        w.endObject();
        return true;
    }
    return false;
}

std::optional<OrderedJson> MachineReadings::registryProperties(std::string_view className) const {
    platform::json::TreeWriter tree;
    if (!writeRegistryProperties(className, tree)) return std::nullopt;
    return tree.take();
}

bool MachineReadings::registryProperties(std::string_view className,
                                         platform::json::TextWriter& text) const {
    return writeRegistryProperties(className, text);
}

// An unavailable service gives no list at all, which differs from an empty one; otherwise the list
// holds exactly one battery.
std::optional<std::vector<OrderedJson>> MachineReadings::powerSourceDescriptions() const {
    if (faults_.powerSourcesUnavailable) return std::nullopt;
    const BatteryState& b = physics_.state();
    const auto toFull = physics_.minutesToFull();
    const auto toEmpty = physics_.minutesToEmpty();
    // The reference keeps the temporary string alive until the function returns. The text serves
    // both as the reported state and as the key for looking up that source's settings.
    const std::string& source = b.externalPower ? "AC Power" : "Battery Power";
    OrderedJson d = OrderedJson::object();
    d["Battery Provides Time Remaining"] = true;
    if (!faults_.noBatteryHealth) d["BatteryHealth"] = powerSourceHealth();
    d["Current"] = rounded(b.currentA * 1000.0);
    d["Current Capacity"] = b.percent();
    if (b.designCycleCount) d["DesignCycleCount"] = *b.designCycleCount;
    d["Hardware Serial Number"] = profile_.battery.serial;
    // Present only when true; a battery that is not full has no such key instead of a false one.
    if (b.fullyCharged) d["Is Charged"] = true;
    d["Is Charging"] = b.charging;
    d["Is Present"] = true;
    d["LPM Active"] = power_.setting(source, "lowpowermode") != 0;
    d["Max Capacity"] = 100;
    d["Name"] = "InternalBattery-0";
    d["Power Source ID"] = 24117347;
    d["Power Source State"] = source;
    // On external power this is 0 even if a load beyond the adapter's capacity is draining the
    // battery and an estimate exists.
    d["Time to Empty"] = b.externalPower ? 0 : (toEmpty ? *toEmpty : 0);
    d["Time to Full Charge"] = toFull ? *toFull : 0;
    d["Transport Type"] = "Internal";
    d[std::string(platform::iokit::kPowerSourceTypeKey)] = platform::iokit::kInternalBatteryType;
    return std::vector<OrderedJson>{d};
}

OrderedJson MachineReadings::systemReport() const {
    const BatteryState& b = physics_.state();
    const std::string& output = faults_.systemProfilerOutput;
    const bool withHealth = output != "no-health";
    // The maximum capacity needs the health text too, so the "no-health" fault removes both, while
    // "no-maximum" removes just this one.
    const bool withMaximum =
        withHealth && output != "no-maximum" && profile_.services.reportsMaximumCapacity;
    auto yesNo = [](bool v) { return v ? "TRUE" : "FALSE"; };

    OrderedJson battery = OrderedJson::object();
    battery["_name"] = "spbattery_information";
    // Each inner pair begins with a string, so the JSON library makes an object of the list. The
    // flags are the texts "TRUE" and "FALSE", not booleans.
    battery["sppower_battery_charge_info"] = {
        {"sppower_battery_at_warn_level", yesNo(b.percent() <= 10)},
        {"sppower_battery_fully_charged", yesNo(b.fullyCharged)},
        {"sppower_battery_is_charging", yesNo(b.charging)},
        {"sppower_battery_state_of_charge", b.percent()}};
    OrderedJson health = OrderedJson::object();
    health["sppower_battery_cycle_count"] = int(std::floor(b.cycleCount));
    if (withHealth) health["sppower_battery_health"] = batteryCondition();
    if (withMaximum) {
        double percent =
            b.designCapacitymAh > 0 ? b.maxCapacitymAh / b.designCapacitymAh * 100.0 : 100.0;
        // Capped because a pack can hold more than its design capacity: 104 % is shown as "100%".
        health["sppower_battery_health_maximum_capacity"] =
            percentText(std::min(100LL, rounded(percent)));
    }
    battery["sppower_battery_health_info"] = health;
    battery["sppower_battery_model_info"] = {
        {"sppower_battery_cell_revision", "2622"},
        {"sppower_battery_device_name", profile_.battery.deviceName},
        {"sppower_battery_firmware_version", "1002"},
        {"sppower_battery_hardware_revision", "1"},
        {"sppower_battery_serial_number", profile_.battery.serial}};

    // Called for both sources, so the report lists the settings of each whichever one is in use.
    auto sourceSettings = [this](const std::string& source) {
        return OrderedJson{{"Display Sleep Timer", power_.setting(source, "displaysleep")},
                           {"Disk Sleep Timer", power_.setting(source, "disksleep")},
                           {"LowPowerMode", power_.setting(source, "lowpowermode")},
                           {"System Sleep Timer", power_.setting(source, "sleep")}};
    };
    OrderedJson power = OrderedJson::object();
    power["_name"] = "sppower_information";
    power["AC Power"] = sourceSettings("AC Power");
    power["Battery Power"] = sourceSettings("Battery Power");

    OrderedJson charger = OrderedJson::object();
    charger["_name"] = "sppower_ac_charger_information";
    charger["sppower_battery_charger_connected"] = yesNo(b.cableConnected);
    charger["sppower_battery_is_charging"] = yesNo(b.charging);
    if (b.cableConnected) {
        charger["sppower_ac_charger_name"] = b.adapter.name;
        charger["sppower_ac_charger_manufacturer"] = b.adapter.manufacturer;
        charger["sppower_ac_charger_serial_number"] = b.adapter.serial;
        charger["sppower_ac_charger_watts"] = std::to_string(b.adapter.watts);
    }
    return OrderedJson{{std::string(platform::mac::names::powerDataType),
                        OrderedJson::array({battery, power, charger})}};
}

// Exit status and delay are set first, so every early return below carries them, including a
// request for other data.
ToolOutput MachineReadings::systemProfiler(const std::vector<std::string>& arguments) const {
    ToolOutput out;
    out.exitStatus = faults_.systemProfilerExitStatus;
    out.delaySeconds = faults_.systemProfilerDelaySeconds;
    bool power = std::find(arguments.begin(), arguments.end(),
                           platform::mac::names::powerDataType) != arguments.end();
    bool json = std::find(arguments.begin(), arguments.end(), "-json") != arguments.end();
    if (!power) {
        out.standardOutput = json ? "{}\n" : "";
        return out;
    }
    const std::string& kind = faults_.systemProfilerOutput;
    // These three faults replace the report whether or not JSON was asked for. Other values fall
    // through, and systemReport() handles the ones that drop health fields.
    if (kind == "empty") return out;
    if (kind == "garbage") {
        out.standardOutput = "Power:\n\n    Battery Information: <unavailable>\n";
        return out;
    }
    if (kind == "wrong-shape") {
        out.standardOutput = R"({"SPPowerDataType": {"_name": "spbattery_information"}})"
                             "\n";
        return out;
    }
    OrderedJson report = systemReport();
    if (json) {
        out.standardOutput = report.dump(2) + "\n";
        return out;
    }
    // The human form: one indented line per value.
    std::string text = "Power:\n\n";
    // The report has a single top-level key, whose value is the array of sections.
    for (const auto& section : report.begin().value()) {
        text += "    " + section.value("_name", std::string()) + ":\n\n";
        for (auto it = section.begin(); it != section.end(); ++it) {
            if (it.key() == "_name") continue;
            // Goes one level down; anything nested deeper would be printed as JSON. Strings are
            // taken out directly because dump() would put quotes around them.
            if (it.value().is_object()) {
                for (auto inner = it.value().begin(); inner != it.value().end(); ++inner) {
                    text += "      " + inner.key() + ": " +
                            (inner.value().is_string() ? inner.value().get<std::string>()
                                                       : inner.value().dump()) +
                            "\n";
                }
            } else {
                text +=
                    "      " + it.key() + ": " +
                    (it.value().is_string() ? it.value().get<std::string>() : it.value().dump()) +
                    "\n";
            }
        }
        text += "\n";
    }
    out.standardOutput = text;
    return out;
}

}  // namespace tw::macsim
