#pragma once

#include <cstdint>
#include <optional>

#include "core/battery/BatterySnapshot.hpp"
#include "core/json/DateStyle.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// One stored battery reading, a row of the history database.
struct BatterySample {
    Date timestamp{};
    std::int64_t percent = 0;  // as shown to the user
    double rawPercent = 0;
    double temperatureC = 0;
    double systemPowerW = 0;   // drawn by the Mac
    double batteryPowerW = 0;  // into the battery; negative while discharging
    bool isCharging = false;
    bool isPluggedIn = false;
    std::int64_t maxCapacity = 0;     // mAh
    std::int64_t designCapacity = 0;  // mAh
    std::int64_t cycleCount = 0;
    std::optional<std::int64_t> macOSHealthPercent;

    static BatterySample fromSnapshot(const BatterySnapshot& snapshot);

    // Full-charge capacity as a share of the design capacity, in percent; 0 without a design
    // capacity.
    double healthPercent() const;

    bool operator==(const BatterySample&) const = default;
};

// One calendar day's battery health: the day's last reading.
struct DailyHealth {
    Date day{};  // start of the calendar day
    double healthPercent = 0;
    std::int64_t cycles = 0;
    std::optional<std::int64_t> macOSHealthPercent;  // the day's last known macOS figure

    bool operator==(const DailyHealth&) const = default;
};

// JSON with the field names as keys; an unknown temperature is written as null and reads back as
// NaN, "macOSHealthPercent" is left out when absent, every other key is required.
Json toJson(const BatterySample& sample, json::DateStyle dates = json::DateStyle::referenceSeconds);
BatterySample batterySampleFromJson(const Json& value);

}  // namespace tw::core
