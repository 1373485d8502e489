#pragma once

// A reading of a charging battery that changes a little with every step, as a live battery's
// does, so that a view updated with it has something new to show each time.

#include "core/battery/BatterySnapshot.hpp"

namespace tw::bench {

inline core::BatterySnapshot liveSnapshot(int step) {
    core::BatterySnapshot s;
    s.percent = 60 + step % 5;
    s.rawPercent = s.percent + 0.4;
    s.isPluggedIn = true;
    s.isCharging = true;
    s.temperatureC = 31 + 0.1 * (step % 7);
    s.voltageV = 12.6;
    s.amperageA = 0.4 + 0.01 * (step % 9);
    s.cycleCount = 214;
    s.designCapacity = 4563;
    s.maxCapacity = 4187;
    s.timeToFullMinutes = 48 - step % 3;
    s.adapter = core::AdapterInfo{96, 20.0, 4.7, "96W USB-C", "Maker", {}, "1.7"};
    s.systemPowerW = 8.6 + 0.1 * (step % 4);
    s.adapterPowerW = 13.9;
    return s;
}

}  // namespace tw::bench
