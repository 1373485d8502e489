#pragma once

// The fields a battery snapshot and a history sample both carry are written and read here once,
// so both records give each of them the same key, type and rule:
// - "timestamp": a date in the chosen style; required.
// - "percent", "cycleCount", "designCapacity", "maxCapacity": integral numbers within 32 bits;
//   required. No battery reports a wider figure, so a larger one is refused rather than kept.
// - "rawPercent": a number; required.
// - "temperatureC": a number. No source may know it: the reading holds NaN then, which JSON writes
//   as null, so null or a missing key reads back as NaN instead of failing the whole record.
// - "isCharging", "isPluggedIn": Booleans; required.
// - "macOSHealthPercent": an integral number within 32 bits; left out when absent.
// The record's own fields are written as they are (the sample keeps the 64-bit integers of the
// history database), which is why this is a template over the record rather than a struct of
// its own.

#include <limits>

#include "core/json/DateStyle.hpp"
#include "core/json/Json.hpp"

namespace tw::core::json {

template <class Reading>
void putBatteryFields(Json& object, const Reading& reading, DateStyle dates) {
    object["timestamp"] = encodeDate(reading.timestamp, dates);
    object["percent"] = reading.percent;
    object["rawPercent"] = reading.rawPercent;
    object["temperatureC"] = reading.temperatureC;
    object["isCharging"] = reading.isCharging;
    object["isPluggedIn"] = reading.isPluggedIn;
    object["cycleCount"] = reading.cycleCount;
    object["designCapacity"] = reading.designCapacity;
    object["maxCapacity"] = reading.maxCapacity;
    putOptional(object, "macOSHealthPercent", reading.macOSHealthPercent);
}

// Throws DecodingError on a missing required key, a wrong type or a number out of range.
template <class Reading>
void readBatteryFields(const Json& object, Reading& reading) {
    reading.timestamp = requireDate(object, "timestamp");
    reading.percent = requireInt32(object, "percent");
    reading.rawPercent = requireDouble(object, "rawPercent");
    reading.temperatureC =
        optionalDouble(object, "temperatureC").value_or(std::numeric_limits<double>::quiet_NaN());
    reading.isCharging = requireBool(object, "isCharging");
    reading.isPluggedIn = requireBool(object, "isPluggedIn");
    reading.cycleCount = requireInt32(object, "cycleCount");
    reading.designCapacity = requireInt32(object, "designCapacity");
    reading.maxCapacity = requireInt32(object, "maxCapacity");
    reading.macOSHealthPercent = optionalInt32(object, "macOSHealthPercent");
}

}  // namespace tw::core::json
