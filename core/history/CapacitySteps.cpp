/*
 * Finds the days on which a capacity or macOS's health figure moved, by first boiling the samples
 * down to one value per calendar day. Both searches group through a map keyed by the start of the
 * day, which also puts the days in ascending order. Samples must arrive in ascending time, because
 * a later sample of the same day replaces the earlier figure or design capacity.
 */
#include "core/history/CapacitySteps.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace tw::core {

// From 4800 to 4700 mAh with a design capacity of 5000 gives -2.
double CapacityStep::changePercent() const {
    if (designCapacity <= 0) return 0;
    return static_cast<double>(toCapacity - fromCapacity) / static_cast<double>(designCapacity) *
           100.0;
}

std::optional<MacOSHealthChange> MacOSHealthChange::latest(
    const std::vector<BatterySample>& samples, const Calendar& calendar) {
    // No capacity filter here: macOS's figure is meaningful even when the capacities are not.
    std::map<Date, std::int64_t> figures;
    Calendar::DayCache days(calendar);
    for (const auto& s : samples) {
        if (s.macOSHealthPercent) figures[days.startOfDay(s.timestamp)] = *s.macOSHealthPercent;
    }
    std::optional<MacOSHealthChange> result;
    auto it = figures.begin();
    if (it == figures.end()) return result;
    std::int64_t previous = it->second;
    // Days without a figure are not in the map, so a change is also seen across a gap. Each change
    // overwrites the one before: 90, 89, 88 ends with 89 to 88.
    for (++it; it != figures.end(); ++it) {
        if (it->second != previous) result = MacOSHealthChange{it->first, previous, it->second};
        previous = it->second;
    }
    return result;
}

namespace CapacitySteps {

std::int64_t lowerMedian(std::vector<std::int64_t> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>((values.size() - 1) / 2);
    // Partial sorting is enough to put the right element at the middle, and it reorders only this
    // function's own copy.
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::vector<CapacityStep> detect(const std::vector<BatterySample>& samples,
                                 const Calendar& calendar) {
    struct DayValues {
        std::vector<std::int64_t> capacities;
        std::int64_t design = 0;  // of the day's last sample
    };
    std::map<Date, DayValues> byDay;
    Calendar::DayCache days(calendar);
    for (const auto& s : samples) {
        // This also ensures that a day in the map has at least one capacity, as lowerMedian needs.
        if (s.designCapacity < 1 || s.maxCapacity < 1) continue;
        auto& day = byDay[days.startOfDay(s.timestamp)];
        day.capacities.push_back(s.maxCapacity);
        day.design = s.designCapacity;
    }

    struct Level {
        Date day;
        std::int64_t capacity;
        std::int64_t design;
    };
    std::vector<Level> levels;
    levels.reserve(byDay.size());
    for (auto& [day, values] : byDay)
        levels.push_back({day, lowerMedian(std::move(values.capacities)), values.design});

    std::vector<CapacityStep> steps;
    std::size_t levelStart = 0;  // first day of the current level
    // The last day is never a step: nothing follows to confirm it.
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        // The first day of a level has no earlier day in that level to compare with.
        if (i == levelStart) continue;
        const std::size_t from = std::max(levelStart, i >= 3 ? i - 3 : 0);
        std::vector<std::int64_t> before;
        for (std::size_t k = from; k < i; ++k) before.push_back(levels[k].capacity);
        const std::int64_t baseline = lowerMedian(std::move(before));
        const double threshold = static_cast<double>(levels[i].design) * (thresholdPercent / 100.0);
        const std::int64_t d1 = levels[i].capacity - baseline;
        const std::int64_t d2 = levels[i + 1].capacity - baseline;
        // With a design of 5000 the threshold is 75 mAh. After two days at 4800, the days 4700 and
        // 4710 make a step, while 4700 followed by 4800 is a passing outlier.
        if (static_cast<double>(std::llabs(d1)) >= threshold &&
            static_cast<double>(std::llabs(d2)) >= threshold && (d1 > 0) == (d2 > 0)) {
            steps.push_back({levels[i].day, baseline, levels[i].capacity, levels[i].design});
            // Later baselines start here, so the old level cannot make the same move count again.
            levelStart = i;
        }
    }
    return steps;
}

}  // namespace CapacitySteps

}  // namespace tw::core
