#pragma once

#include <optional>
#include <string>

// The physical side of a simulated Mac: its battery pack and the adapter it ships with. A Mac
// profile carries one of each; the physics starts from them.
namespace tw::macsim {

struct BatteryProfile {
    int designCapacitymAh = 4382;
    double healthPercent = 97.0;  // present full-charge capacity as a share of the design
    int cycleCount = 112;
    std::optional<int> designCycleCount = 1000;
    int cellsInSeries = 3;
    double initialPercent = 64.0;
    double temperatureC = 29.0;  // the room's temperature; the pack warms above it under load
    std::string serial = "F8Y3112KQ5L9HK7A";
    std::string deviceName = "bq40z651";
    bool operator==(const BatteryProfile&) const = default;
};

struct AdapterProfile {
    int watts = 96;
    double voltageV = 20.0;
    std::string name = "96W USB-C Power Adapter";
    std::string manufacturer = "Apple Inc.";
    std::string serial = "C4H1343066PJKLCAJ";
    std::string firmware = "01030047";
    bool connectedAtStart = true;
    bool operator==(const AdapterProfile&) const = default;
};

}  // namespace tw::macsim
