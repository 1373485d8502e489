#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/schedule/ScheduledTask.hpp"
#include "core/time/Calendar.hpp"
#include "platform/time/Date.hpp"

namespace tw::core {

// When scheduled tasks run. Pure: the caller passes the moments and the calendar (the user's,
// in their time zone); every day, weekday, month and time of day is that calendar's local one.
namespace ScheduleCalculator {

// The longest delay after which a due task still runs when missed runs are not made up.
inline constexpr double grace = 120.0;

enum class Unit { days, months };

// The first run time strictly later than `after`, or none.
std::optional<Date> nextRun(const ScheduledTask& task, Date after, const Calendar& calendar);

// The tasks to run now, as copies in input order: enabled tasks whose latest run time in
// (lastCheck, now] has not been run yet and, unless `catchUp`, is at most `grace` seconds old.
std::vector<ScheduledTask> dueTasks(const std::vector<ScheduledTask>& tasks, Date lastCheck,
                                    Date now, bool catchUp, const Calendar& calendar);

// The task's hour and minute on the calendar day of `day`: a time the clock skips moves on to
// the first time after the jump, a time that occurs twice is its first occurrence. None when
// the time cannot be formed (an hour or minute out of range).
std::optional<Date> runTime(const ScheduledTask& task, Date day, const Calendar& calendar);

// Looks at most 15 days, from the day of `from` on, for a listed weekday with a run time later
// than `from`.
std::optional<Date> nextOnWeekdays(const std::set<std::int64_t>& weekdays, const Calendar& calendar,
                                   Date from, const ScheduledTask& task);

// Every `step` days from the start day, or every `step` months on the start day's day of the
// month (or the month's last day when it is shorter); at most 5000 candidates from one step
// before the one that holds `from`.
std::optional<Date> nextByInterval(Unit unit, std::int64_t step, const Calendar& calendar,
                                   Date startDay, Date from, const ScheduledTask& task);

// The latest run time in (after, upTo], found in at most 1000 steps (the 1000th counts as the
// latest when there are more).
std::optional<Date> lastOccurrence(const ScheduledTask& task, Date after, Date upTo,
                                   const Calendar& calendar);

}  // namespace ScheduleCalculator

}  // namespace tw::core
