#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/history/BatterySample.hpp"
#include "core/time/Calendar.hpp"

namespace tw::test {

// The instant of a local wall-clock time in `calendar`, `dayOffset` days after year-month-day.
inline Date localTime(const core::Calendar& calendar, int year, int month, int day,
                      int dayOffset = 0, int hour = 12, int minute = 0) {
    core::LocalDateTime local;
    local.year = year;
    local.month = month;
    local.day = day + dayOffset;
    local.hour = hour;
    local.minute = minute;
    return *calendar.instant(local);
}

inline Date startOfLocalDay(const core::Calendar& calendar, int year, int month, int day,
                            int dayOffset = 0) {
    return calendar.startOfDay(localTime(calendar, year, month, day, dayOffset));
}

inline core::BatterySample capacitySample(Date time, std::int64_t capacity,
                                          std::int64_t design = 5000,
                                          std::optional<std::int64_t> macOSHealth = std::nullopt) {
    core::BatterySample s;
    s.timestamp = time;
    s.percent = 70;
    s.rawPercent = 70;
    s.temperatureC = 30;
    s.maxCapacity = capacity;
    s.designCapacity = design;
    s.cycleCount = 100;
    s.macOSHealthPercent = macOSHealth;
    return s;
}

// One day of history: its capacities (one sample each, spread over the day) and macOS's figure.
struct DayPlan {
    std::vector<std::int64_t> capacities;
    std::optional<std::int64_t> macOSHealth = std::nullopt;
};

// Consecutive local days starting at year-month-day; samples from 00:30 local time onwards, one
// per capacity, 10 hours apart at most, so the first of each day is already past local midnight
// but before midnight UTC in zones east of it.
inline std::vector<core::BatterySample> historyOfDays(const core::Calendar& calendar, int year,
                                                      int month, int day,
                                                      const std::vector<DayPlan>& plan,
                                                      std::int64_t design = 5000) {
    std::vector<core::BatterySample> samples;
    for (std::size_t d = 0; d < plan.size(); ++d) {
        const auto& capacities = plan[d].capacities;
        for (std::size_t k = 0; k < capacities.size(); ++k) {
            const int minutes = 30 + static_cast<int>(k) * 600;
            samples.push_back(
                capacitySample(localTime(calendar, year, month, day, static_cast<int>(d),
                                         minutes / 60, minutes % 60),
                               capacities[k], design, plan[d].macOSHealth));
        }
    }
    return samples;
}

}  // namespace tw::test
