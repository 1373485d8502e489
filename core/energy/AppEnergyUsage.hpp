#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw::core {

// The cumulative counters of one process.
struct ProcessCounters {
    std::uint64_t energyNJ = 0;  // energy since the process started, nanojoules
    std::uint64_t cpuNanos = 0;  // user plus system time since it started, nanoseconds

    bool operator==(const ProcessCounters&) const = default;
};

// Who a process's use is charged to. `key` is an application's bundle identifier, "app:" and
// the process id for an application without one, or "process:" and the process name.
struct EnergyOwner {
    std::string key;
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> bundleID;
    bool isApp = false;

    bool operator==(const EnergyOwner&) const = default;
};

// One owner's use over an interval. `watts` is absent when the system reports no energy for
// any process; `cpuPercent` is in percent of one core and may pass 100.
struct AppEnergyUsage {
    std::string id;
    std::int32_t pid = 0;
    std::string name;
    std::optional<std::string> bundleID;
    std::optional<double> watts;
    double cpuPercent = 0;
    bool isApp = false;

    bool operator==(const AppEnergyUsage&) const = default;
};

}  // namespace tw::core
