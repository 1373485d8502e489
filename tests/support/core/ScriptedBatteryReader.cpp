/*
 * Plays a battery to the code under test. Each read notes its time, then uses up the queue of
 * snapshots and errors before it falls back to failWith and, last, to current.
 */
#include "support/core/ScriptedBatteryReader.hpp"

#include <utility>

#include "platform/Error.hpp"

namespace tw::testing {

core::BatterySnapshot ScriptedBatteryReader::read() {
    readTimes.push_back(executor_.elapsed());
    if (!queued.empty()) {
        auto next = std::move(queued.front());
        queued.pop_front();
        if (auto* error = std::get_if<std::string>(&next)) throw tw::Error(*error);
        return std::get<core::BatterySnapshot>(next);
    }
    if (failWith) throw tw::Error(*failWith);
    // Stamping a copy leaves current as the test set it; queued snapshots keep their own
    // timestamps.
    auto snapshot = current;
    snapshot.timestamp = executor_.now();
    return snapshot;
}

std::optional<core::ConnectorCheck> ScriptedBatteryReader::connectorCheck() {
    checkTimes.push_back(executor_.elapsed());
    return check;
}

core::BatterySnapshot ScriptedBatteryReader::pluggedIn(int percent, bool charging) {
    core::BatterySnapshot s;
    s.percent = percent;
    s.rawPercent = percent;
    s.isPluggedIn = true;
    s.isCharging = charging;
    s.temperatureC = 30.0;
    s.maxCapacity = 4000;
    s.designCapacity = 4500;
    // Matches maxCapacity of 4000: 50 percent gives 2000.
    s.currentCapacity = 40 * percent;
    return s;
}

core::BatterySnapshot ScriptedBatteryReader::onBattery(int percent) {
    auto s = pluggedIn(percent);
    s.isPluggedIn = false;
    return s;
}

}  // namespace tw::testing
