#include "core/history/BatterySample.hpp"

#include <algorithm>

#include "core/json/Json.hpp"

namespace tw::core {

using json::Json;

BatterySample BatterySample::fromSnapshot(const BatterySnapshot& s) {
    BatterySample sample;
    sample.timestamp = s.timestamp;
    sample.percent = s.percent;
    sample.rawPercent = s.rawPercent;
    sample.temperatureC = s.temperatureC;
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
    if (designCapacity <= 0) return 0;
    return static_cast<double>(maxCapacity) / static_cast<double>(designCapacity) * 100.0;
}

Json toJson(const BatterySample& s, json::DateStyle dates) {
    Json j = Json::object();
    j["timestamp"] = json::encodeDate(s.timestamp, dates);
    j["percent"] = s.percent;
    j["rawPercent"] = s.rawPercent;
    j["temperatureC"] = s.temperatureC;
    j["systemPowerW"] = s.systemPowerW;
    j["batteryPowerW"] = s.batteryPowerW;
    j["isCharging"] = s.isCharging;
    j["isPluggedIn"] = s.isPluggedIn;
    j["maxCapacity"] = s.maxCapacity;
    j["designCapacity"] = s.designCapacity;
    j["cycleCount"] = s.cycleCount;
    json::putOptional(j, "macOSHealthPercent", s.macOSHealthPercent);
    return j;
}

BatterySample batterySampleFromJson(const Json& j) {
    json::requireObject(j, "sample");
    BatterySample s;
    s.timestamp = json::requireDate(j, "timestamp");
    s.percent = json::requireInt(j, "percent");
    s.rawPercent = json::requireDouble(j, "rawPercent");
    s.temperatureC = json::requireDouble(j, "temperatureC");
    s.systemPowerW = json::requireDouble(j, "systemPowerW");
    s.batteryPowerW = json::requireDouble(j, "batteryPowerW");
    s.isCharging = json::requireBool(j, "isCharging");
    s.isPluggedIn = json::requireBool(j, "isPluggedIn");
    s.maxCapacity = json::requireInt(j, "maxCapacity");
    s.designCapacity = json::requireInt(j, "designCapacity");
    s.cycleCount = json::requireInt(j, "cycleCount");
    s.macOSHealthPercent = json::optionalInt(j, "macOSHealthPercent");
    return s;
}

}  // namespace tw::core
