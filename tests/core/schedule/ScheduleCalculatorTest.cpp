/*
 * Pins how scheduled tasks turn into moments: the next run after an instant, the latest run within
 * an interval, and which tasks are due at a check. Most expected moments are written in UTC even
 * when the task follows a zone with clock changes, so the row itself shows which offset must
 * apply. The next-run tables all pass through one shared loop. The due tests treat the time since
 * the last check as open at its start and closed at its end, so a run exactly on a boundary
 * belongs to one check only.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/json/Json.hpp"
#include "core/schedule/ScheduleCalculator.hpp"

namespace tw::core {
namespace {

namespace SC = ScheduleCalculator;

// Builds the instant by plain date arithmetic without going through Calendar, so expected values
// do not depend on its zone handling.
Date utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    using namespace std::chrono;
    return sys_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}} +
           hours{h} + minutes{mi} + seconds{s};
}

// A wall-clock time in the calendar's zone (first occurrence when it repeats).
Date local(const Calendar& cal, int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    LocalDateTime l;
    l.year = y;
    l.month = mo;
    l.day = d;
    l.hour = h;
    l.minute = mi;
    l.second = s;
    // The result is used without a check, so the fields must name a time the calendar can resolve.
    return *cal.instant(l);
}

// Turns a missing date into a word, so that "no run" can be compared with a date and reads clearly
// in a failure message.
std::string text(const std::optional<Date>& date) {
    return date ? json::iso8601(*date) : "none";
}

// Tasks come out enabled and with a new random id on each call. The tests make variants by copying
// a task and changing one field, which keeps the id.
ScheduledTask task(RepeatRule rule, int hour, int minute, Date start,
                   std::optional<Date> lastRun = std::nullopt) {
    return ScheduledTask{Uuid::random(), "task", TaskAction::pause(), hour,
                         minute,         start,  std::move(rule),     true,
                         lastRun};
}

struct NextCase {
    std::string label;
    ScheduledTask task;
    Date after;
    std::optional<Date> expected;
};

void checkNext(const std::vector<NextCase>& cases, const Calendar& cal) {
    for (const auto& c : cases) {
        // The zone is part of the message because the New York and Berlin tables share some
        // labels.
        EXPECT_EQ(text(SC::nextRun(c.task, c.after, cal)), text(c.expected))
            << cal.timeZoneName() << ": " << c.label;
    }
}

// A run must lie strictly after the given instant: asked at 07:00, a daily 07:00 task answers with
// the next day. The time of day comes from the task's hour and minute, while the start date only
// sets the first day allowed.
TEST(ScheduleCalculatorNextRun, RepeatRulesTable) {
    const Calendar cal = Calendar::utc();
    const Date past = utc(2026, 1, 1, 15, 45);  // only the day of a start date counts
    const Date wed = utc(2026, 3, 4, 18);
    // Biweekly runs fall on whole multiples of 14 days from this day: 19 January, 2 February and
    // so on. The row years later checks that the count does not drift: 19 November 2029 is 1414
    // days on, which is 101 times 14.
    const Date s = utc(2026, 1, 5, 23, 59);  // a Monday
    // Monthly runs aim for day 31 each time and fall back to the last day of a shorter month. The
    // day is taken from the start date and not from the previous run, so after 28 February comes
    // 31 March, not 28 March.
    const Date jan31 = utc(2026, 1, 31, 8);
    // The same fallback by year: 28 February in 2025, and 29 February again in 2028.
    const Date leap = utc(2024, 2, 29);
    // Weekdays are numbered from Sunday as 1 to Saturday as 7, so {2, 7} asked on Tuesday 10 March
    // gives Saturday the 14th, and day 8 matches nothing. An empty set falls back to the weekday
    // of the start date. Hour 24, minute 60 and hour -1 give no run at all; they do not roll over
    // into a neighbouring day or hour. A one-time task with a last run is finished, even when its
    // moment still lies ahead.
    const std::vector<NextCase> cases = {
        {"daily, a minute before", task(RepeatRule::daily(), 7, 0, past), utc(2026, 3, 10, 6, 59),
         utc(2026, 3, 10, 7)},
        {"daily, at the run time itself", task(RepeatRule::daily(), 7, 0, past),
         utc(2026, 3, 10, 7), utc(2026, 3, 11, 7)},
        {"daily, start day ahead", task(RepeatRule::daily(), 7, 0, utc(2026, 3, 20, 15)),
         utc(2026, 3, 1), utc(2026, 3, 20, 7)},
        {"daily, start day ahead, its run time before after",
         task(RepeatRule::daily(), 7, 0, utc(2026, 3, 20)), utc(2026, 3, 20, 8),
         utc(2026, 3, 21, 7)},
        {"weekdays from a Saturday start", task(RepeatRule::weekdays(), 9, 15, utc(2026, 3, 14)),
         utc(2026, 3, 1), utc(2026, 3, 16, 9, 15)},
        {"weekdays skip the weekend", task(RepeatRule::weekdays(), 9, 0, past),
         utc(2026, 3, 13, 10), utc(2026, 3, 16, 9)},
        {"weekends from a Friday", task(RepeatRule::weekends(), 9, 0, past), utc(2026, 3, 13, 10),
         utc(2026, 3, 14, 9)},
        {"weekends, Saturday done, Sunday next", task(RepeatRule::weekends(), 9, 0, past),
         utc(2026, 3, 14, 9), utc(2026, 3, 15, 9)},
        {"weekly without days: the start day's weekday", task(RepeatRule::weekly({}), 6, 0, wed),
         utc(2026, 3, 5), utc(2026, 3, 11, 6)},
        {"weekly on Monday and Saturday", task(RepeatRule::weekly({2, 7}), 6, 0, past),
         utc(2026, 3, 10), utc(2026, 3, 14, 6)},
        {"weekly on day 8 never runs", task(RepeatRule::weekly({8}), 6, 0, past), utc(2026, 3, 10),
         std::nullopt},
        {"once, before its time", task(RepeatRule::once(), 8, 0, utc(2026, 3, 10)),
         utc(2026, 3, 10, 7), utc(2026, 3, 10, 8)},
        {"once, at its time", task(RepeatRule::once(), 8, 0, utc(2026, 3, 10)), utc(2026, 3, 10, 8),
         std::nullopt},
        {"once, already run", task(RepeatRule::once(), 8, 0, utc(2026, 3, 10), utc(2026, 3, 1)),
         utc(2026, 2, 1), std::nullopt},
        {"biweekly, after S+14 at 10:00", task(RepeatRule::biweekly(), 10, 0, s),
         utc(2026, 1, 19, 10), utc(2026, 2, 2, 10)},
        {"biweekly, after S+14 at 09:00", task(RepeatRule::biweekly(), 10, 0, s),
         utc(2026, 1, 19, 9), utc(2026, 1, 19, 10)},
        {"biweekly, before the start", task(RepeatRule::biweekly(), 10, 0, s), utc(2025, 12, 1),
         utc(2026, 1, 5, 10)},
        {"biweekly, years later", task(RepeatRule::biweekly(), 10, 0, s), utc(2029, 11, 6),
         utc(2029, 11, 19, 10)},
        {"monthly from 31 January, after 1 February", task(RepeatRule::monthly(), 10, 0, jan31),
         utc(2026, 2, 1), utc(2026, 2, 28, 10)},
        {"monthly, after the February run", task(RepeatRule::monthly(), 10, 0, jan31),
         utc(2026, 2, 28, 10), utc(2026, 3, 31, 10)},
        {"monthly, after the March run", task(RepeatRule::monthly(), 10, 0, jan31),
         utc(2026, 3, 31, 10), utc(2026, 4, 30, 10)},
        {"monthly, the start day itself", task(RepeatRule::monthly(), 10, 0, jan31),
         utc(2026, 1, 31, 9), utc(2026, 1, 31, 10)},
        {"monthly, leap February", task(RepeatRule::monthly(), 10, 0, jan31), utc(2028, 2, 2),
         utc(2028, 2, 29, 10)},
        {"yearly from 29 February", task(RepeatRule::yearly(), 9, 0, leap), utc(2024, 3, 1),
         utc(2025, 2, 28, 9)},
        {"yearly from 29 February, leap year again", task(RepeatRule::yearly(), 9, 0, leap),
         utc(2027, 3, 1), utc(2028, 2, 29, 9)},
        {"an hour that does not exist", task(RepeatRule::daily(), 24, 0, past), utc(2026, 3, 10),
         std::nullopt},
        {"a minute that does not exist", task(RepeatRule::monthly(), 7, 60, past), utc(2026, 3, 10),
         std::nullopt},
        {"a negative hour", task(RepeatRule::once(), -1, 0, utc(2026, 3, 10)), utc(2026, 3, 1),
         std::nullopt},
    };
    checkNext(cases, cal);
}

// Two zones, each across both of its clock changes in 2026.
TEST(ScheduleCalculatorNextRun, ClockChangesInTwoZones) {
    const Calendar ny("America/New_York");   // 8 March 02:00 → 03:00; 1 November 02:00 → 01:00
    const Calendar berlin("Europe/Berlin");  // 29 March 02:00 → 03:00; 25 October 03:00 → 02:00
    // Early enough that the start date never limits the rows that use it.
    const Date longAgo = utc(2025, 6, 1);
    // New York is 5 hours behind UTC in winter and 4 in summer. A skipped 02:30 moves to the first
    // moment after the gap, 03:00 or 07:00 UTC, and not to 03:30. The first 01:30 on 1 November is
    // 05:30 UTC; the second, at 06:30 UTC, must not count as another run. The biweekly row tells
    // calendar days from fixed hours: 10:00 on 15 March is 14:00 UTC, while adding 14 times 24
    // hours would give 15:00.
    checkNext(
        {
            {"skipped 02:30 runs at 03:00", task(RepeatRule::daily(), 2, 30, longAgo),
             local(ny, 2026, 3, 8), utc(2026, 3, 8, 7)},
            {"the day after, 02:30 again", task(RepeatRule::daily(), 2, 30, longAgo),
             utc(2026, 3, 8, 7), utc(2026, 3, 9, 6, 30)},
            {"repeated 01:30 runs at the first one", task(RepeatRule::daily(), 1, 30, longAgo),
             local(ny, 2026, 11, 1), utc(2026, 11, 1, 5, 30)},
            {"and not again at the second one", task(RepeatRule::daily(), 1, 30, longAgo),
             utc(2026, 11, 1, 5, 30), utc(2026, 11, 2, 6, 30)},
            {"biweekly keeps its wall-clock time across the change",
             task(RepeatRule::biweekly(), 10, 0, local(ny, 2026, 3, 1)), local(ny, 2026, 3, 2),
             utc(2026, 3, 15, 14)},
        },
        ny);
    // Berlin is 1 hour ahead of UTC in winter and 2 in summer. The gap on 29 March ends at 03:00,
    // which is 01:00 UTC, and the weekly, one-time and monthly rules must all land there. The
    // one-time row asks for 02:00, the very first minute that is skipped. In October the first
    // 02:30 is 00:30 UTC, an hour before the second.
    checkNext(
        {
            {"skipped 02:30 runs at 03:00", task(RepeatRule::weekly({1}), 2, 30, longAgo),
             local(berlin, 2026, 3, 23), utc(2026, 3, 29, 1)},
            {"repeated 02:30 runs at the first one", task(RepeatRule::weekly({1}), 2, 30, longAgo),
             local(berlin, 2026, 10, 20), utc(2026, 10, 25, 0, 30)},
            {"once on the day of the jump",
             task(RepeatRule::once(), 2, 0, local(berlin, 2026, 3, 29, 12)),
             local(berlin, 2026, 3, 29), utc(2026, 3, 29, 1)},
            {"monthly at 02:30 lands on the jump day",
             task(RepeatRule::monthly(), 2, 30, local(berlin, 2026, 1, 29)),
             local(berlin, 2026, 3, 1), utc(2026, 3, 29, 1)},
        },
        berlin);
}

// Santiago's clock jumps at midnight, so that day starts at 01:00.
TEST(ScheduleCalculatorNextRun, DayWhoseMidnightIsSkipped) {
    const Calendar santiago("America/Santiago");  // 6 September 2026 00:00 → 01:00
    // Noon names the day without touching the missing hour.
    const Date jumpDay = local(santiago, 2026, 9, 6, 12);
    // The day begins at 01:00 with the clock 3 hours behind UTC, which is 04:00 UTC. A run set for
    // 00:00 or 00:30 has to move there and still belong to that day, not be lost or fall on the
    // day before. Two weeks later midnight exists again, so 00:15 is kept and gives 03:15 UTC.
    checkNext(
        {
            {"00:30 on the jump day is 01:00", task(RepeatRule::daily(), 0, 30, utc(2026, 1, 1)),
             local(santiago, 2026, 9, 5, 23), utc(2026, 9, 6, 4)},
            {"a task starting that day runs from its start",
             task(RepeatRule::once(), 0, 0, jumpDay), utc(2026, 9, 1), utc(2026, 9, 6, 4)},
            {"biweekly from that day", task(RepeatRule::biweekly(), 0, 15, jumpDay),
             utc(2026, 9, 7), utc(2026, 9, 20, 3, 15)},
        },
        santiago);
}

// A task is due when its latest run time since the last check has not been covered by a last run.
// Without catching up, that run time must also be recent: two minutes late still passes, five
// minutes does not. Catching up lifts this age limit but overrides neither a disabled task nor a
// last run.
TEST(ScheduleCalculatorDueTasks, WindowsGraceAndCatchingUp) {
    const Calendar cal = Calendar::utc();
    const Date past = utc(2026, 1, 1);
    const ScheduledTask daily = task(RepeatRule::daily(), 7, 0, past);
    ScheduledTask disabled = daily;
    disabled.enabled = false;
    ScheduledTask ranByHand = daily;
    // Later than the 07:00 run time, so that run counts as done. The value below is a day older
    // and leaves today's run open.
    ranByHand.lastRun = utc(2026, 3, 10, 7, 1);
    ScheduledTask ranYesterday = daily;
    ranYesterday.lastRun = utc(2026, 3, 9, 7);
    // Starts before the 2023 check, so the whole interval is filled with daily run times: 1165 of
    // them up to 10 March 2026, more than the search goes through.
    const ScheduledTask longStanding = task(RepeatRule::daily(), 7, 0, utc(2020, 1, 1));

    struct Case {
        std::string label;
        ScheduledTask task;
        Date lastCheck;
        Date now;
        // The default lets a row leave this field out unless it tests catching up.
        bool catchUp = false;
        bool due;
    };
    // In the rows with more than 1000 run times, the search ends on 26 September 2025, 999 days
    // after 1 January 2023. That is far too old without catching up, although the clock stands
    // just one minute past a real run time.
    const std::vector<Case> cases = {
        {.label = "run time inside the window",
         .task = daily,
         .lastCheck = utc(2026, 3, 10, 6, 59, 45),
         .now = utc(2026, 3, 10, 7, 0, 15),
         .due = true},
        {.label = "window begins after the run time",
         .task = daily,
         .lastCheck = utc(2026, 3, 10, 7, 0, 15),
         .now = utc(2026, 3, 10, 7, 0, 45),
         .due = false},
        {.label = "window ends exactly at the run time",
         .task = daily,
         .lastCheck = utc(2026, 3, 10, 6, 59, 30),
         .now = utc(2026, 3, 10, 7),
         .due = true},
        {.label = "window begins exactly at the run time",
         .task = daily,
         .lastCheck = utc(2026, 3, 10, 7),
         .now = utc(2026, 3, 10, 7, 0, 30),
         .due = false},
        {.label = "asleep until 07:05, no catching up",
         .task = daily,
         .lastCheck = utc(2026, 3, 10, 6, 59, 30),
         .now = utc(2026, 3, 10, 7, 5),
         .due = false},
        {.label = "asleep until 07:02, within grace",
         .task = daily,
         .lastCheck = utc(2026, 3, 10, 6, 59, 30),
         .now = utc(2026, 3, 10, 7, 2),
         .due = true},
        {.label = "asleep until 07:05, catching up",
         .task = daily,
         .lastCheck = utc(2026, 3, 10, 6, 59, 30),
         .now = utc(2026, 3, 10, 7, 5),
         .catchUp = true,
         .due = true},
        {.label = "asleep for days, catching up",
         .task = daily,
         .lastCheck = utc(2026, 3, 2, 6),
         .now = utc(2026, 3, 10, 13),
         .catchUp = true,
         .due = true},
        {.label = "already run at 07:01",
         .task = ranByHand,
         .lastCheck = utc(2026, 3, 10, 6, 59, 45),
         .now = utc(2026, 3, 10, 7, 0, 15),
         .catchUp = true,
         .due = false},
        {.label = "last run was yesterday's",
         .task = ranYesterday,
         .lastCheck = utc(2026, 3, 10, 6, 59, 45),
         .now = utc(2026, 3, 10, 7, 0, 15),
         .due = true},
        {.label = "disabled",
         .task = disabled,
         .lastCheck = utc(2026, 3, 10, 6, 59, 45),
         .now = utc(2026, 3, 10, 7, 0, 15),
         .catchUp = true,
         .due = false},
        {.label = "more than 1000 run times: the 1000th is the due one",
         .task = longStanding,
         .lastCheck = utc(2023, 1, 1),
         .now = utc(2026, 3, 10, 7, 1),
         .due = false},
        {.label = "more than 1000 run times, catching up",
         .task = longStanding,
         .lastCheck = utc(2023, 1, 1),
         .now = utc(2026, 3, 10, 7, 1),
         .catchUp = true,
         .due = true},
    };
    for (const auto& c : cases) {
        auto due = SC::dueTasks({c.task}, c.lastCheck, c.now, c.catchUp, cal);
        EXPECT_EQ(due.size(), c.due ? 1u : 0u) << c.label;
        // Guards `front()`, which must not be called on an empty list when the size check above
        // has already failed.
        if (!due.empty()) {
            EXPECT_EQ(due.front(), c.task) << c.label;
        }
    }
}

TEST(ScheduleCalculatorDueTasks, LatestOccurrenceCountsAndOrderIsKept) {
    const Calendar cal = Calendar::utc();
    const Date past = utc(2026, 1, 1);
    // Several run times in the interval: only the latest counts.
    EXPECT_EQ(text(SC::lastOccurrence(task(RepeatRule::daily(), 7, 0, past), utc(2026, 3, 1),
                                      utc(2026, 3, 10, 12), cal)),
              text(utc(2026, 3, 10, 7)));
    // The search stops after 1000 run times: 1000 days from the first one.
    EXPECT_EQ(text(SC::lastOccurrence(task(RepeatRule::daily(), 7, 0, utc(2020, 1, 1)),
                                      utc(2023, 1, 1), utc(2026, 3, 10, 12), cal)),
              text(utc(2023, 1, 1, 7) + std::chrono::days(999)));
    // The interval starts exactly on a run time, which is left out, and the next one is a day
    // away, beyond the end.
    EXPECT_EQ(SC::lastOccurrence(task(RepeatRule::daily(), 7, 0, past), utc(2026, 3, 10, 7),
                                 utc(2026, 3, 10, 8), cal),
              std::nullopt);

    // 10 March 2026 is a Tuesday, so three of these four rules have a run at 07:00 that day; the
    // weekend one does not.
    const auto a = task(RepeatRule::daily(), 7, 0, past);
    const auto b = task(RepeatRule::weekly({3}), 7, 0, past);  // Tuesday
    const auto c = task(RepeatRule::once(), 7, 0, utc(2026, 3, 10));
    const auto d = task(RepeatRule::weekends(), 7, 0, past);
    // The tasks go in reversed, so a result sorted by creation would differ from one that keeps
    // the order given.
    auto due = SC::dueTasks({d, c, b, a}, utc(2026, 3, 10, 6), utc(2026, 3, 10, 7), false, cal);
    EXPECT_EQ(due, (std::vector<ScheduledTask>{c, b, a}));

    // A one-time task is due at its moment, and not once it has run.
    ScheduledTask ran = c;
    ran.lastRun = utc(2026, 3, 10, 7);
    // Catching up is on here, so only the last run can be what holds the task back.
    EXPECT_TRUE(SC::dueTasks({ran}, utc(2026, 3, 10, 6), utc(2026, 3, 10, 7), true, cal).empty());
}

}  // namespace
}  // namespace tw::core
