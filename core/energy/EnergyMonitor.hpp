#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/energy/AppEnergyUsage.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/proc/LibProc.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// Measures the energy and processor time each owner used between two calls of `sample`, from
// the cumulative counters of every process. Holds no lock: one task at a time.
class EnergyMonitor {
  public:
    using Resolve = std::function<EnergyOwner(std::int32_t pid)>;
    using Lookup = std::function<EnergyOwner(std::int32_t pid)>;

    // Each process's counters by id, in the order of the ids. A measurement holds the counters of
    // every process of the machine, thousands of them, every few seconds: they are kept in one
    // block rather than a node each, and two measurements are matched in one pass over both.
    class Counters {
      public:
        using Entry = std::pair<std::int32_t, ProcessCounters>;

        Counters() = default;
        // In any order; of an id given twice the first counts.
        explicit Counters(std::vector<Entry> entries);
        Counters(std::initializer_list<Entry> entries)
            : Counters(std::vector<Entry>(entries.begin(), entries.end())) {}

        std::size_t size() const { return entries_.size(); }
        std::size_t count(std::int32_t pid) const { return find(pid) ? 1 : 0; }
        // None for an id not measured.
        const ProcessCounters* find(std::int32_t pid) const;
        // Throws std::out_of_range for an id not measured.
        const ProcessCounters& at(std::int32_t pid) const;
        std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
        std::vector<Entry>::const_iterator end() const { return entries_.end(); }

      private:
        std::vector<Entry> entries_;
    };

    struct Measurement {
        std::vector<AppEnergyUsage> rows;  // sorted with `order`
        double interval = 0;               // seconds the rows cover

        bool operator==(const Measurement&) const = default;
    };

    // Reads the timebase once, now.
    explicit EnergyMonitor(
        const platform::proc::LibProc& libproc = platform::proc::systemLibProc());

    // The first call only records the counters and answers none; every later call answers the
    // rows since the previous call (an empty list when no time passed).
    std::optional<Measurement> sample(Date now, const Resolve& resolve);

    // The positive ids of all processes, in the order the system lists them.
    std::vector<std::int32_t> allPIDs() const;

    static std::int32_t responsiblePID(
        std::int32_t pid, const platform::proc::LibProc& libproc = platform::proc::systemLibProc());
    // The process's name; "pid <n>" when it has none.
    static std::string processName(
        std::int32_t pid, const platform::proc::LibProc& libproc = platform::proc::systemLibProc());

    // The per-owner rows of one measurement.
    static std::vector<AppEnergyUsage> aggregate(const Counters& previous, const Counters& current,
                                                 double interval, const Lookup& owner);
    // True when `a` comes before `b`: larger score first (watts, else CPU ÷ 100), then name in
    // byte order of its UTF-8 text.
    static bool order(const AppEnergyUsage& a, const AppEnergyUsage& b);

    const Counters& previous() const { return previous_; }
    const std::optional<Date>& previousTime() const { return previousTime_; }
    const std::unordered_map<std::int32_t, EnergyOwner>& owners() const { return owners_; }
    platform::proc::TimebaseInfo timebase() const { return timebase_; }

  private:
    std::optional<ProcessCounters> counters(std::int32_t pid) const;

    const platform::proc::LibProc& libproc_;
    Counters previous_;
    std::optional<Date> previousTime_;
    std::unordered_map<std::int32_t, EnergyOwner> owners_;
    platform::proc::TimebaseInfo timebase_;
};

// The application's owner resolver: a process's use goes to its responsible process, shown as
// that application when it is one with windows (regular or accessory), else as a process named
// like it (all processes of one name share a row).
EnergyOwner resolveEnergyOwner(std::int32_t pid);
EnergyOwner resolveEnergyOwner(std::int32_t pid, const platform::proc::LibProc& libproc,
                               const platform::apps::RunningApplications& applications);

}  // namespace tw::core
