/*
 * Turns live snapshots into the reading the history keeps, and carries that reading to and from
 * JSON. fromSnapshot derives both power figures up front, so later readers need neither voltage
 * nor current. The two JSON functions mirror each other: the shared battery fields go through one
 * pair of helpers, and the powers are handled here.
 */
#include "core/history/BatterySample.hpp"

#include <algorithm>

#include "core/battery/BatteryFieldsJson.hpp"
#include "core/json/Json.hpp"

namespace tw::core {

using json::Json;

BatterySample BatterySample::fromSnapshot(const BatterySnapshot& s) {
    BatterySample sample;
    sample.timestamp = s.timestamp;
    sample.percent = s.percent;
    sample.rawPercent = s.rawPercent;
    sample.temperatureC = s.temperatureC;
    // The current's sign carries over: 12 V at -1.5 A gives -18 W, and without a system figure the
    // line below turns that into 18 W drawn.
    sample.batteryPowerW = s.voltageV * s.amperageA;
    // Without the system's own figure, the power leaving the battery is the best estimate of what
    // the Mac draws on battery; while charging that estimate is 0.
    sample.systemPowerW =
        s.systemPowerW ? *s.systemPowerW : std::max(0.0, -(s.amperageA * s.voltageV));
    sample.isCharging = s.isCharging;
    sample.isPluggedIn = s.isPluggedIn;
    sample.maxCapacity = s.maxCapacity;
    sample.designCapacity = s.designCapacity;
    sample.cycleCount = s.cycleCount;
    if (s.macOSHealthPercent) sample.macOSHealthPercent = *s.macOSHealthPercent;
    return sample;
}

double BatterySample::healthPercent() const {
    return capacityHealthPercent(maxCapacity, designCapacity);
}

Json toJson(const BatterySample& s, json::DateStyle dates) {
    Json j = Json::object();
    json::putBatteryFields(j, s, dates);
    j["systemPowerW"] = s.systemPowerW;
    j["batteryPowerW"] = s.batteryPowerW;
    return j;
}

BatterySample batterySampleFromJson(const Json& j) {
    json::requireObject(j, "sample");
    BatterySample s;
    json::readBatteryFields(j, s);
    s.systemPowerW = json::requireDouble(j, "systemPowerW");
    s.batteryPowerW = json::requireDouble(j, "batteryPowerW");
    return s;
}

}  // namespace tw::core
