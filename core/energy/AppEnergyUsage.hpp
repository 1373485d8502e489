#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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

// Whether rows are compared by watts: while any of them has a reading. A system that reports no
// energy for any process leaves only the share of a processor, and then the energy lists, their
// bars and the chart beside them all measure that, so they never disagree about who uses much.
inline bool measuresWatts(std::span<const AppEnergyUsage> rows) {
    return std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.watts; });
}

}  // namespace tw::core
