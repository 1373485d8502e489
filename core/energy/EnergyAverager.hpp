#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/energy/AppEnergyUsage.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// The measurements of the last `window` seconds, averaged with each weighted by the time it
// covers. A row missing from some measurements counts as zero for them.
struct EnergyAverager {
    struct Entry {
        Date time;
        double seconds = 0;
        std::vector<AppEnergyUsage> usage;

        bool operator==(const Entry&) const = default;
    };

    double window = 10;
    std::vector<Entry> entries;  // oldest first

    explicit EnergyAverager(double windowSeconds = 10) : window(windowSeconds) {}

    void add(std::vector<AppEnergyUsage> usage, Date at, double seconds);
    std::vector<AppEnergyUsage> average(Date now) const;
    // Forgets an owner (an application that quit) in every kept measurement.
    void remove(const std::string& id);
};

// What counts as heavy use.
namespace SignificantEnergy {

inline constexpr double wattsThreshold = 1.0;
inline constexpr double cpuThreshold = 10.0;  // percent of one core

bool isSignificant(const AppEnergyUsage& row);
// The significant rows among applications (or among all rows when background processes count),
// sorted with EnergyMonitor::order.
std::vector<AppEnergyUsage> candidates(const std::vector<AppEnergyUsage>& rows,
                                       bool includeBackground);

}  // namespace SignificantEnergy

// Reports a row once it has stayed in the updates for `sustain` seconds without a break, once
// per such episode. A pause longer than `maxGap` between updates restarts every row's timing.
struct SignificantEnergyTracker {
    double sustain = 300;
    double maxGap = 120;
    std::map<std::string, Date> since;
    std::set<std::string> alerted;
    std::optional<Date> lastUpdate;

    SignificantEnergyTracker(double sustainSeconds, double maxGapSeconds)
        : sustain(sustainSeconds), maxGap(maxGapSeconds) {}

    // The rows to report now, in input order.
    std::vector<AppEnergyUsage> update(const std::vector<AppEnergyUsage>& rows, Date now);
};

}  // namespace tw::core
