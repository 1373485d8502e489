/*
 * Finds when scheduled tasks run next and which ones are due. dueTasks asks lastOccurrence for the
 * latest run in the checked window; that steps through nextRun, which picks a weekday search or an
 * interval search by the repeat rule, and both build the exact moment with runTime. Each search
 * returns a run strictly later than the time given, and the stepping relies on this to move
 * forward. All calendar arithmetic goes through the Calendar passed in, and the tasks themselves
 * are not changed, so recording a run is up to the caller.
 */
#include "core/schedule/ScheduleCalculator.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "platform/util/Overloaded.hpp"

namespace tw::core::ScheduleCalculator {

namespace {

// Fifteen days cover each weekday at least twice, so if a matching day gives no usable run the
// following week is still tried. The limit also ends the search for a set that matches no weekday.
constexpr int kWeekdaySearchDays = 15;
constexpr int kIntervalCandidates = 5000;
constexpr int kOccurrenceSteps = 1000;

}  // namespace

// Takes only the date from `day`, whatever its time. The last two arguments settle times that a
// clock change skips or repeats, so a day yields a single run.
std::optional<Date> runTime(const ScheduledTask& task, Date day, const Calendar& calendar) {
    if (task.hour < 0 || task.hour > 23 || task.minute < 0 || task.minute > 59) return std::nullopt;
    const LocalDateTime date = calendar.components(day);
    LocalDateTime local;
    local.year = date.year;
    local.month = date.month;
    local.day = date.day;
    local.hour = static_cast<int>(task.hour);
    local.minute = static_cast<int>(task.minute);
    local.second = 0;
    return calendar.instant(local, SkippedTime::nextValid, RepeatedTime::earlier);
}

// The search starts on the day of `from` itself, since its run may still lie ahead. For a 09:00
// task on Wednesdays, asking on Wednesday at 10:00 rejects that day's run and finds the one seven
// days later.
std::optional<Date> nextOnWeekdays(const std::set<std::int64_t>& weekdays, const Calendar& calendar,
                                   Date from, const ScheduledTask& task) {
    Date day = calendar.startOfDay(from);
    for (int examined = 0;;) {
        if (weekdays.count(calendar.weekday(day))) {
            if (auto run = runTime(task, day, calendar); run && *run > from) return run;
        }
        auto next = calendar.addDays(day, 1);
        if (!next) return std::nullopt;
        day = *next;
        if (++examined == kWeekdaySearchDays) return std::nullopt;
    }
}

// Each candidate is counted from the start, not from the previous run, so a shortened month does
// not shift later ones. A monthly task starting on 31 January runs on 28 February in a common
// year, then on 31 March again.
std::optional<Date> nextByInterval(Unit unit, std::int64_t step, const Calendar& calendar,
                                   Date startDay, Date from, const ScheduledTask& task) {
    if (step <= 0) return std::nullopt;
    const LocalDateTime start = calendar.components(startDay);
    const int anchor = start.day;
    const auto monthStart = calendar.startOfMonth(start.year, start.month);
    if (!monthStart) return std::nullopt;

    // Months are counted from the first of the start month because the candidates below are built
    // from there too.
    const std::optional<long long> counted = unit == Unit::days
                                                 ? calendar.wholeDays(startDay, from)
                                                 : calendar.wholeMonths(*monthStart, from);
    const long long elapsed = counted.value_or(0);
    // Skips most of the past intervals but begins one early, leaving the test against `from` to
    // decide. With 30 days elapsed and a step of 14, k starts at 1: days 14 and 28 have passed, so
    // day 42 is returned. The floor of 0 keeps candidates from falling before the start.
    const long long first = std::max(0LL, elapsed / step - 1);

    for (long long k = first; k < first + kIntervalCandidates; ++k) {
        std::optional<Date> day;
        if (unit == Unit::days) {
            day = calendar.addDays(startDay, k * step);
        } else if (auto month = calendar.addMonths(*monthStart, k * step)) {
            day = calendar.addDays(*month, std::min(calendar.daysInMonth(*month), anchor) - 1);
        }
        if (!day) return std::nullopt;
        auto run = runTime(task, *day, calendar);
        if (!run) return std::nullopt;
        if (*run > from) return run;
    }
    return std::nullopt;
}

std::optional<Date> nextRun(const ScheduledTask& task, Date after, const Calendar& calendar) {
    // The one second subtracted below lets a task set for 00:00 run on its start day, as a run
    // must be strictly later than `from`.
    const Date startDay = calendar.startOfDay(task.startDate);
    // Nothing before the start day: every candidate must be later than `from`.
    const Date from = std::max(after, startDay - std::chrono::seconds(1));
    auto onWeekdays = [&](std::set<std::int64_t> days) {
        return nextOnWeekdays(days, calendar, from, task);
    };

    return std::visit(
        Overloaded{
            [&](const RepeatRule::Once&) -> std::optional<Date> {
                // Any recorded run finishes a one-time task, even one made before its planned
                // time.
                if (task.lastRun) return std::nullopt;
                auto run = runTime(task, startDay, calendar);
                if (run && *run > after) return run;
                return std::nullopt;
            },
            [&](const RepeatRule::Daily&) {
                // Weekdays are numbered from 1 for Sunday to 7 for Saturday.
                return onWeekdays({1, 2, 3, 4, 5, 6, 7});
            },
            [&](const RepeatRule::Weekdays&) {
                return onWeekdays({2, 3, 4, 5, 6});
            },
            [&](const RepeatRule::Weekends&) {
                return onWeekdays({1, 7});
            },
            [&](const RepeatRule::Weekly& rule) {
                if (rule.days.empty()) return onWeekdays({calendar.weekday(startDay)});
                return onWeekdays({rule.days.begin(), rule.days.end()});
            },
            [&](const RepeatRule::Biweekly&) {
                return nextByInterval(Unit::days, 14, calendar, startDay, from, task);
            },
            [&](const RepeatRule::Monthly&) {
                return nextByInterval(Unit::months, 1, calendar, startDay, from, task);
            },
            [&](const RepeatRule::Yearly&) {
                // A yearly task started on 29 February runs on the 28th in common years and on the
                // 29th again in leap years.
                return nextByInterval(Unit::months, 12, calendar, startDay, from, task);
            },
        },
        task.repeatRule.value);
}

// The window excludes `after` and includes `upTo`, so consecutive checks that share a boundary do
// not count the same run twice.
std::optional<Date> lastOccurrence(const ScheduledTask& task, Date after, Date upTo,
                                   const Calendar& calendar) {
    std::optional<Date> latest;
    Date cursor = after;
    for (int i = 0; i < kOccurrenceSteps; ++i) {
        auto run = nextRun(task, cursor, calendar);
        if (!run || *run > upTo) break;
        latest = run;
        cursor = *run;
    }
    return latest;
}

// A task is listed at most once however many runs were missed. For a daily 09:00 task last checked
// on Monday at 08:00, a check on Wednesday at 10:00 considers only Wednesday's run.
std::vector<ScheduledTask> dueTasks(const std::vector<ScheduledTask>& tasks, Date lastCheck,
                                    Date now, bool catchUp, const Calendar& calendar) {
    std::vector<ScheduledTask> due;
    for (const auto& task : tasks) {
        if (!task.enabled) continue;
        auto occurrence = lastOccurrence(task, lastCheck, now, calendar);
        if (!occurrence) continue;
        if (task.lastRun && *task.lastRun >= *occurrence) continue;  // already ran, e.g. by hand
        if (!catchUp && secondsBetween(*occurrence, now) > grace) continue;  // missed, not made up
        due.push_back(task);
    }
    return due;
}

}  // namespace tw::core::ScheduleCalculator
