#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/history/BatterySample.hpp"
#include "core/time/Calendar.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// A day on which the battery's full-charge capacity moved to a new level (the battery
// re-measured itself).
struct CapacityStep {
    Date day{};                     // start of the day the new level was first seen
    std::int64_t fromCapacity = 0;  // the level before, mAh
    std::int64_t toCapacity = 0;    // the new level (that day's lower median), mAh
    std::int64_t designCapacity = 0;

    // The move as a share of the design capacity, in percent; its sign is the direction.
    double changePercent() const;

    bool operator==(const CapacityStep&) const = default;
};

// The last day on which macOS's own health figure changed.
struct MacOSHealthChange {
    Date day{};             // start of the day the new figure was first seen
    std::int64_t from = 0;  // the figure on the previous day that had one
    std::int64_t to = 0;

    // From samples in ascending time; none when fewer than two days carry a figure or it never
    // changed. Each day counts with its last figure.
    static std::optional<MacOSHealthChange> latest(const std::vector<BatterySample>& samples,
                                                   const Calendar& calendar);

    bool operator==(const MacOSHealthChange&) const = default;
};

namespace CapacitySteps {

// A step moves the capacity by at least this share of the design capacity.
inline constexpr double thresholdPercent = 1.5;

// The days on which the capacity moved to a new level, ascending. Each day is represented by the
// lower median of its capacities; a day is a step when it and the following day both lie at least
// the threshold away from the baseline on the same side. The baseline is the lower median of the
// one to three days before, never reaching back past the last step. Samples with a capacity or
// design capacity below 1 are ignored.
std::vector<CapacityStep> detect(const std::vector<BatterySample>& samples,
                                 const Calendar& calendar);

// The element at (count − 1) ÷ 2 of the sorted values: of an even count, the lower middle one.
// The list must not be empty.
std::int64_t lowerMedian(std::vector<std::int64_t> values);

}  // namespace CapacitySteps

}  // namespace tw::core
