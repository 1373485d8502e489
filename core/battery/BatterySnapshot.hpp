#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/DateStyle.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

struct AdapterInfo {
    int watts = 0;
    double voltageV = 0;
    double currentA = 0;
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> serial;
    std::optional<std::string> firmware;

    bool operator==(const AdapterInfo&) const = default;
};

// One moment's reading of the battery and the adapter. Capacities are in mAh; `maxCapacity` and
// `currentCapacity` are the battery's raw figures.
struct BatterySnapshot {
    Date timestamp{};
    int percent = 0;
    double rawPercent = 0;
    bool isPluggedIn = false;
    bool isCharging = false;
    bool isFullyCharged = false;
    double temperatureC = 0;
    double voltageV = 0;
    double amperageA = 0;  // positive while charging
    int cycleCount = 0;
    std::optional<int> designCycleCount;
    int designCapacity = 0;
    int maxCapacity = 0;
    int nominalCapacity = 0;
    int currentCapacity = 0;
    std::optional<int> timeToFullMinutes;
    std::optional<int> timeToEmptyMinutes;
    std::optional<std::string> condition;
    std::optional<int> macOSHealthPercent;
    std::optional<std::string> serial;
    bool lidClosed = false;
    std::optional<AdapterInfo> adapter;
    std::optional<double> systemPowerW;
    std::optional<double> adapterPowerW;

    bool operator==(const BatterySnapshot&) const = default;
};

// The quick SMC check: is a charger connected (adapter input 4.5 V or more), and the raw byte of
// the MagSafe light (none without the light or when its read fails).
struct ConnectorCheck {
    bool chargerConnected = false;
    std::optional<std::uint8_t> led;

    bool operator==(const ConnectorCheck&) const = default;
};

// Where the power goes at one moment.
struct PowerFlow {
    double adapterInW = 0;
    double systemLoadW = 0;
    double batteryW = 0;  // positive into the battery
    std::optional<double> displayW;

    PowerFlow() = default;
    PowerFlow(double adapterIn, double systemLoad, double battery,
              std::optional<double> display = std::nullopt)
        : adapterInW(adapterIn), systemLoadW(systemLoad), batteryW(battery), displayW(display) {}
    explicit PowerFlow(const BatterySnapshot& snapshot);

    bool operator==(const PowerFlow&) const = default;
};

// Plugged in, yet the adapter delivers next to nothing while the battery powers the Mac: its switch
// is off. A snapshot shows this and nothing else shows it, whoever switched it.
bool adapterSwitchedOff(const BatterySnapshot& snapshot);

// The full-charge capacity as a share of the design capacity, in percent: the battery's health as
// its own figures tell it. 0 while the design capacity is unknown (not a positive figure).
double capacityHealthPercent(std::int64_t maxCapacity, std::int64_t designCapacity);

namespace BatteryCondition {
inline constexpr std::string_view normal = "Normal";
inline constexpr std::string_view serviceRecommended = "Service Recommended";

std::optional<std::string> normalized(std::string_view text);
bool isNormal(std::string_view text);
}  // namespace BatteryCondition

// JSON with the field names as keys; absent optionals are left out, an unknown temperature (NaN)
// is written as null. Decoding needs every other key and fails with DecodingError otherwise.
Json toJson(const AdapterInfo& adapter);
AdapterInfo adapterInfoFromJson(const Json& value);
Json toJson(const BatterySnapshot& snapshot,
            json::DateStyle dates = json::DateStyle::referenceSeconds);
BatterySnapshot batterySnapshotFromJson(const Json& value);

}  // namespace tw::core
