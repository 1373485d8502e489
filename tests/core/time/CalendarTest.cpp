/*
 * Checks the conversion between instants and local wall-clock time, along with the day and month
 * arithmetic built on it, against fixed dates in real time zones. Expected values are written in
 * UTC through one helper and local input through another, so zone offsets are worked out by hand
 * and not by the code under test. Three tables drive parameterised tests: day boundaries, wall
 * clock to instant, and whole days and months between instants. Most rows sit on or near clock
 * changes, where a local day is not 24 hours long and a local time may be missing or occur twice.
 * The zones are looked up by name, so the time zone database must be available.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/time/Calendar.hpp"

namespace tw::core {
namespace {

using namespace std::chrono;
using Instant = Calendar::Instant;

// Builds the date as a day count from 1970 and adds the time as plain durations, with no zone
// involved. Finer parts such as milliseconds are added by the caller.
Instant utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return Instant(sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s));
}

// Takes plain integers and does no checking, so that month 13, day 0 or hour 24 reach the calendar
// unchanged. Fields not set here keep their defaults.
LocalDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    LocalDateTime l;
    l.year = y;
    l.month = mo;
    l.day = d;
    l.hour = h;
    l.minute = mi;
    l.second = s;
    return l;
}

TEST(CalendarTest, UnknownZoneIsRefusedWithASentence) {
    try {
        Calendar c("Mars/Olympus_Mons");
        // Reached only if the constructor accepted the name, so a calendar that silently fell back
        // to another zone would fail here.
        FAIL() << "expected an error";
    } catch (const CalendarError& e) {
        EXPECT_STREQ(e.what(), "Unknown time zone: Mars/Olympus_Mons");
    }
}

TEST(CalendarTest, ComponentsReadTheLocalWallClock) {
    const Calendar berlin("Europe/Berlin");
    // 2024-07-14 is a Sunday; 22:30 UTC is already Monday 00:30 in summer time.
    auto c = berlin.components(utc(2024, 7, 14, 22, 30, 15) + milliseconds(250));
    EXPECT_EQ(c.year, 2024);
    EXPECT_EQ(c.month, 7);
    EXPECT_EQ(c.day, 15);
    EXPECT_EQ(c.hour, 0);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.second, 15);
    // The part below a second is reported separately from the whole second, which stays 15.
    EXPECT_EQ(c.fraction, milliseconds(250));
    // Weekdays run from 1 for Sunday to 7 for Saturday, and follow the local date, here already
    // the 15th.
    EXPECT_EQ(c.weekday, 2);                             // Monday
    EXPECT_EQ(berlin.weekday(utc(2024, 7, 14, 12)), 1);  // Sunday
    EXPECT_EQ(berlin.weekday(utc(2024, 7, 13, 12)), 7);  // Saturday

    // Before 1970 the arithmetic still floors correctly.
    auto old = Calendar::utc().components(utc(1969, 12, 31, 23, 59, 59) + milliseconds(500));
    // The instant is half a second before 1970, or -0.5 s. Rounding toward zero would give second
    // 0 of 1970 with a negative fraction; rounding down gives 23:59:59 plus 500 ms.
    EXPECT_EQ(old.year, 1969);
    EXPECT_EQ(old.second, 59);
    EXPECT_EQ(old.fraction, milliseconds(500));
}

// Day boundaries on the days that matter: clock changes in both directions in two zones, and a
// zone whose clock skips midnight itself.
struct DayCase {
    // Also becomes the suffix of the generated test name, so it has to be unique in its table and
    // made of characters that GoogleTest accepts.
    const char* name;
    const char* zone;
    // Some moment within the day, not necessarily near its edges; the test derives the edges from
    // it.
    Instant inside;
    Instant start;
    // Elapsed time from one local day start to the next: 23, 24 or 25 hours in this table.
    hours length;
};
// GoogleTest finds this overload through the namespace of the type and shows the case name in
// failures instead of a dump of bytes.
void PrintTo(const DayCase& c, std::ostream* os) {
    *os << c.name;
}

class CalendarDayTest : public ::testing::TestWithParam<DayCase> {};

TEST_P(CalendarDayTest, StartAndLengthOfTheDay) {
    const auto& p = GetParam();
    const Calendar calendar(p.zone);
    // The interval is half open. The checks below confirm it at both edges: the start and the last
    // nanosecond before the end belong to this day, while the end is itself the start of the next.
    const auto interval = calendar.dayInterval(p.inside);
    EXPECT_EQ(interval.start, p.start);
    EXPECT_EQ(interval.end - interval.start, p.length);
    EXPECT_EQ(calendar.startOfDay(p.inside), p.start);
    // Applying startOfDay to its own result must change nothing, also where the day does not begin
    // at 00:00.
    EXPECT_EQ(calendar.startOfDay(interval.start), p.start);
    EXPECT_EQ(calendar.startOfDay(interval.end - nanoseconds(1)), p.start);
    EXPECT_EQ(calendar.startOfDay(interval.end), interval.end);
}

// Starts and lengths follow from the offsets at each end. Berlin on 31 March 2024 begins at 00:00
// with UTC+1, which is 23:00 UTC on the 30th, and ends at 00:00 with UTC+2, which is 22:00 UTC on
// the 31st: 23 hours. On 27 October the offsets come in the opposite order and give 25. Adding 24
// hours to the start would be wrong on both days.
INSTANTIATE_TEST_SUITE_P(
    Zones, CalendarDayTest,
    ::testing::Values(
        DayCase{.name = "BerlinSummerDay",
                .zone = "Europe/Berlin",
                .inside = utc(2024, 7, 1, 12),
                .start = utc(2024, 6, 30, 22),
                .length = hours(24)},
        DayCase{.name = "BerlinSpringForward",
                .zone = "Europe/Berlin",
                .inside = utc(2024, 3, 31, 12),
                .start = utc(2024, 3, 30, 23),
                .length = hours(23)},
        DayCase{.name = "BerlinFallBack",
                .zone = "Europe/Berlin",
                .inside = utc(2024, 10, 27, 12),
                .start = utc(2024, 10, 26, 22),
                .length = hours(25)},
        DayCase{.name = "NewYorkSpringForward",
                .zone = "America/New_York",
                .inside = utc(2024, 3, 10, 18),
                .start = utc(2024, 3, 10, 5),
                .length = hours(23)},
        DayCase{.name = "NewYorkFallBack",
                .zone = "America/New_York",
                .inside = utc(2024, 11, 3, 18),
                .start = utc(2024, 11, 3, 4),
                .length = hours(25)},
        // Just before local midnight (04:59 UTC is 23:59 EST) still belongs to the 9th.
        DayCase{.name = "NewYorkLastMinuteBelongsToTheDayBefore",
                .zone = "America/New_York",
                .inside = utc(2024, 3, 10, 4, 59),
                .start = utc(2024, 3, 9, 5),
                .length = hours(24)},
        // Havana skips from 23:59:59 to 01:00 on 12 March 2023: the day starts at 01:00 CDT.
        DayCase{.name = "HavanaSkipsMidnight",
                .zone = "America/Havana",
                .inside = utc(2023, 3, 12, 15),
                .start = utc(2023, 3, 12, 5),
                .length = hours(23)},
        // ... and repeats the hour after midnight on 5 November: the day starts at the first 00:00.
        DayCase{.name = "HavanaRepeatsTheHourAfterMidnight",
                .zone = "America/Havana",
                .inside = utc(2023, 11, 5, 15),
                .start = utc(2023, 11, 5, 4),
                .length = hours(25)},
        DayCase{.name = "UtcLastSecondOfALeapDay",
                .zone = "UTC",
                .inside = utc(2024, 2, 29, 23, 59, 59),
                .start = utc(2024, 2, 29),
                .length = hours(24)}),
    [](const auto& info) { return std::string(info.param.name); });

struct LocalCase {
    const char* name;
    const char* zone;
    LocalDateTime local;
    // Decides the result when the local time falls in the gap of a forward change; for other times
    // it has no effect on the expected value.
    SkippedTime skipped;
    // Chooses between the two instants when the local time occurs twice after a backward change.
    RepeatedTime repeated;
    Instant expected;
};
void PrintTo(const LocalCase& c, std::ostream* os) {
    *os << c.name;
}

class CalendarInstantTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(CalendarInstantTest, WallClockToInstant) {
    const auto& p = GetParam();
    // The conversion yields an optional, which equals the expected instant only when it holds a
    // value, so a refused conversion fails the row as well.
    EXPECT_EQ(Calendar(p.zone).instant(p.local, p.skipped, p.repeated), p.expected);
}

// New York jumps from 02:00 to 03:00 at 07:00 UTC on 10 March 2024. For the missing 02:30,
// nextValid gives the moment of the jump, 07:00 UTC, and shiftForward keeps the half hour by
// applying the old offset: 02:30 + 5 h = 07:30 UTC, shown locally as 03:30. On 3 November, 01:30
// is 05:30 UTC with the summer offset of 4 hours and 06:30 UTC with the winter offset of 5.
INSTANTIATE_TEST_SUITE_P(
    Policies, CalendarInstantTest,
    ::testing::Values(LocalCase{.name = "NewYorkOrdinaryTime",
                                .zone = "America/New_York",
                                .local = local(2024, 7, 1, 9),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 7, 1, 13)},
                      // 02:30 does not exist on 10 March 2024.
                      LocalCase{.name = "NewYorkSkippedTakesTheNextValid",
                                .zone = "America/New_York",
                                .local = local(2024, 3, 10, 2, 30),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 3, 10, 7)},
                      LocalCase{.name = "NewYorkSkippedShiftsForward",
                                .zone = "America/New_York",
                                .local = local(2024, 3, 10, 2, 30),
                                .skipped = SkippedTime::shiftForward,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 3, 10, 7, 30)},
                      // 01:30 happens twice on 3 November 2024.
                      LocalCase{.name = "NewYorkRepeatedTakesTheEarlier",
                                .zone = "America/New_York",
                                .local = local(2024, 11, 3, 1, 30),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 11, 3, 5, 30)},
                      LocalCase{.name = "NewYorkRepeatedTakesTheLater",
                                .zone = "America/New_York",
                                .local = local(2024, 11, 3, 1, 30),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::later,
                                .expected = utc(2024, 11, 3, 6, 30)},
                      LocalCase{.name = "BerlinSkippedTakesTheNextValid",
                                .zone = "Europe/Berlin",
                                .local = local(2024, 3, 31, 2, 30),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 3, 31, 1)},
                      LocalCase{.name = "BerlinRepeatedTakesTheEarlier",
                                .zone = "Europe/Berlin",
                                .local = local(2024, 10, 27, 2, 30),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 10, 27, 0, 30)},
                      // Fields out of range carry over: month 13, day 0, hour 24.
                      LocalCase{.name = "MonthThirteenIsJanuaryOfTheNextYear",
                                .zone = "Europe/Berlin",
                                .local = local(2024, 13, 1),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 12, 31, 23)},
                      LocalCase{.name = "DayZeroIsTheLastOfTheMonthBefore",
                                .zone = "Europe/Berlin",
                                .local = local(2024, 3, 0),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 2, 28, 23)},
                      LocalCase{.name = "HourTwentyFourIsTheNextMidnight",
                                .zone = "Europe/Berlin",
                                .local = local(2024, 3, 30, 24),
                                .skipped = SkippedTime::nextValid,
                                .repeated = RepeatedTime::earlier,
                                .expected = utc(2024, 3, 30, 23)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarTest, InstantsOutsideTheRepresentableRangeAreNone) {
    // Results that cannot be represented come back as an empty optional, not as a wrapped-around
    // date. That holds for direct conversion in both directions of time and for arithmetic: 12 *
    // 400 months leads to the year 2424, and a billion days is far enough that a count of
    // nanoseconds would overflow 64 bits.
    const Calendar calendar = Calendar::utc();
    EXPECT_EQ(calendar.instant(local(3000, 1, 1)), std::nullopt);
    EXPECT_EQ(calendar.instant(local(1500, 1, 1)), std::nullopt);
    EXPECT_EQ(calendar.addMonths(utc(2024, 1, 1), 12 * 400), std::nullopt);
    EXPECT_EQ(calendar.addDays(utc(2024, 1, 1), 1'000'000'000LL), std::nullopt);
}

TEST(CalendarTest, AddingDaysKeepsTheWallClockAcrossClockChanges) {
    const Calendar ny("America/New_York");
    // 09:00 EST on 9 March + 1 day is 09:00 EDT, only 23 hours later.
    EXPECT_EQ(ny.addDays(utc(2024, 3, 9, 14), 1), utc(2024, 3, 10, 13));
    // Going back crosses the same change, so 09:00 stays 09:00 and the step is again 23 hours.
    EXPECT_EQ(ny.addDays(utc(2024, 3, 10, 13), -1), utc(2024, 3, 9, 14));
    // 02:30 EST on 9 March + 1 day lands in the gap.
    EXPECT_EQ(ny.addDays(utc(2024, 3, 9, 7, 30), 1), utc(2024, 3, 10, 7));
    // The previous check passes no policy and gets the moment of the jump, so nextValid is the
    // default. With shiftForward the same step lands on 03:30 local time, exactly 24 hours later.
    EXPECT_EQ(ny.addDays(utc(2024, 3, 9, 7, 30), 1, SkippedTime::shiftForward),
              utc(2024, 3, 10, 7, 30));
    // Carries across months and years.
    EXPECT_EQ(ny.addDays(utc(2024, 12, 31, 17), 1), utc(2025, 1, 1, 17));
}

TEST(CalendarTest, AddingMonthsClampsToTheEndOfShortMonths) {
    const Calendar berlin("Europe/Berlin");
    // The last day of a 31-day month, so that adding months has to clamp. The additions below all
    // start from this value: two months give 31 March, whereas two steps of one month would pass
    // through 29 February and lose the day.
    const Instant jan31 = utc(2024, 1, 31, 9);  // 10:00 local
    EXPECT_EQ(berlin.addMonths(jan31, 1), utc(2024, 2, 29, 9));
    EXPECT_EQ(berlin.addMonths(jan31, 2), utc(2024, 3, 31, 8));  // 10:00 in summer time
    EXPECT_EQ(berlin.addMonths(jan31, 3), utc(2024, 4, 30, 8));
    // Thirteen months reach February 2025, which is not a leap year, so the day clamps to 28 and
    // not to 29.
    EXPECT_EQ(berlin.addMonths(jan31, 13), utc(2025, 2, 28, 9));
    EXPECT_EQ(berlin.addMonths(jan31, -2), utc(2023, 11, 30, 9));
    // Month 14 of 2024 carries over to February 2025, whose local midnight is 23:00 UTC on 31
    // January.
    EXPECT_EQ(berlin.startOfMonth(2024, 14), utc(2025, 1, 31, 23));
    EXPECT_EQ(berlin.daysInMonth(utc(2024, 2, 10)), 29);
    EXPECT_EQ(berlin.daysInMonth(utc(2023, 2, 10)), 28);
    // 23:30 UTC is 00:30 in Berlin, so the day number comes from the local date.
    EXPECT_EQ(berlin.dayOfMonth(utc(2024, 2, 29, 23, 30)), 1);  // already 1 March locally
}

struct CountCase {
    const char* name;
    const char* zone;
    Instant from;
    Instant to;
    // Days and months are two separate counts of the same span, not parts to be added: 31 January
    // to 29 February is 29 days and also 1 month.
    long long days;
    long long months;
};
void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class CalendarCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CalendarCountTest, WholeDaysAndMonthsTruncateTowardZero) {
    const auto& p = GetParam();
    const Calendar calendar(p.zone);
    EXPECT_EQ(calendar.wholeDays(p.from, p.to), p.days);
    EXPECT_EQ(calendar.wholeMonths(p.from, p.to), p.months);
    // Swapping the ends must flip the sign without changing the size, which rounding down would
    // break for partial days: the span of 23 hours 59 minutes would become -1 instead of 0. Months
    // are not checked this way, since clamping to short months need not mirror.
    EXPECT_EQ(calendar.wholeDays(p.to, p.from), -p.days);
}

// A unit counts once the same local time is reached again, with month ends clamped. From 31
// January 10:00 a month is complete on 29 February at 10:00, so 09:00 that day gives 0 months and
// 28 days. The Berlin fortnight in spring lasts 335 hours; dividing by 24 would truncate to 13,
// while stepping through local midnights gives 14.
INSTANTIATE_TEST_SUITE_P(
    Spans, CalendarCountTest,
    ::testing::Values(
        CountCase{.name = "SameDay",
                  .zone = "UTC",
                  .from = utc(2024, 3, 1, 10),
                  .to = utc(2024, 3, 1, 23),
                  .days = 0,
                  .months = 0},
        CountCase{.name = "AMinuteShortOfADay",
                  .zone = "UTC",
                  .from = utc(2024, 3, 1, 10),
                  .to = utc(2024, 3, 2, 9, 59),
                  .days = 0,
                  .months = 0},
        CountCase{.name = "OneDay",
                  .zone = "UTC",
                  .from = utc(2024, 3, 1, 10),
                  .to = utc(2024, 3, 2, 10),
                  .days = 1,
                  .months = 0},
        CountCase{.name = "EndOfJanuaryToLeapDayIsAMonth",
                  .zone = "UTC",
                  .from = utc(2024, 1, 31, 10),
                  .to = utc(2024, 2, 29, 10),
                  .days = 29,
                  .months = 1},
        CountCase{.name = "AnHourShortOfAMonth",
                  .zone = "UTC",
                  .from = utc(2024, 1, 31, 10),
                  .to = utc(2024, 2, 29, 9),
                  .days = 28,
                  .months = 0},
        // Start of day to start of day across spring forward: 14 calendar days although the
        // span is an hour short of 14 × 24 hours.
        CountCase{.name = "BerlinFortnightAcrossSpringForward",
                  .zone = "Europe/Berlin",
                  .from = utc(2024, 3, 24, 23),
                  .to = utc(2024, 4, 7, 22),
                  .days = 14,
                  .months = 0},
        CountCase{.name = "NewYorkFortnightAcrossSpringForward",
                  .zone = "America/New_York",
                  .from = utc(2024, 3, 3, 5),
                  .to = utc(2024, 3, 17, 4),
                  .days = 14,
                  .months = 0},
        // ... and across fall back, an hour longer than 14 × 24 hours but still 14 days.
        CountCase{.name = "BerlinFortnightAcrossFallBack",
                  .zone = "Europe/Berlin",
                  .from = utc(2024, 10, 20, 22),
                  .to = utc(2024, 11, 3, 23),
                  .days = 14,
                  .months = 0},
        CountCase{.name = "NewYorkHalfAYear",
                  .zone = "America/New_York",
                  .from = utc(2024, 1, 15, 5),
                  .to = utc(2024, 7, 15, 4),
                  .days = 182,
                  .months = 6}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarTest, CurrentFollowsTheTZVariable) {
    const char* saved = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable. The optional keeps "not set" apart from "set to an empty value".
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", ":America/New_York", 1);
    // The leading colon is not part of the zone name and is removed.
    EXPECT_EQ(Calendar::current().timeZoneName(), "America/New_York");
    ::setenv("TZ", "/usr/share/zoneinfo/Europe/Berlin", 1);
    // A full path is reduced to the zone name after the zoneinfo directory. The new result also
    // shows that the variable is read again on this call and not remembered from the first.
    EXPECT_EQ(Calendar::current().timeZoneName(), "Europe/Berlin");
    // TZ belongs to the whole process, so it is put back for later tests, and removed if it was
    // absent before. The checks above use EXPECT, which carries on after a failure, so a mismatch
    // does not skip this step.
    if (previous) {
        ::setenv("TZ", previous->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    // Two calendars built separately are equal when their zone is the same, so equality does not
    // depend on sharing one object.
    EXPECT_EQ(Calendar("Europe/Berlin"), Calendar("Europe/Berlin"));
    EXPECT_FALSE(Calendar("Europe/Berlin") == Calendar("America/New_York"));
}

}  // namespace
}  // namespace tw::core
