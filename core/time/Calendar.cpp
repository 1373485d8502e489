/*
 * Converts between instants and wall-clock readings in one time zone, and does day and month
 * arithmetic on the wall clock rather than in fixed seconds. An instant goes through components()
 * to local fields, the arithmetic changes those, localSeconds() carries and bounds them, and
 * resolve() turns the reading back into an instant, settling readings the clock skips or repeats.
 * Results that fit no Instant come back as none, except day bounds, which are clamped. The zone
 * and its name are set on construction, and the queries change neither.
 */
#include "core/time/Calendar.hpp"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>

namespace tw::core {

namespace {

using std::chrono::seconds;
using Instant = Calendar::Instant;

constexpr long long kSecondsPerDay = 86'400;

// Rounds toward minus infinity where C++ division rounds toward zero: floorDiv(-1, 12) is -1, not
// 0. normalise relies on this for totals below zero.
long long floorDiv(long long a, long long b) {
    long long q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The span of whole seconds an Instant can hold, kept a little inside its limits so that adding
// a fraction never overflows.
constexpr long long kMinSeconds =
    std::chrono::duration_cast<seconds>(Instant::duration::min()).count() + 1;
constexpr long long kMaxSeconds =
    std::chrono::duration_cast<seconds>(Instant::duration::max()).count() - 1;

std::optional<Instant> toInstant(date::sys_seconds sys, Instant::duration fraction) {
    const long long s = sys.time_since_epoch().count();
    if (s < kMinSeconds || s > kMaxSeconds) return std::nullopt;
    return Instant(std::chrono::duration_cast<Instant::duration>(sys.time_since_epoch()) +
                   fraction);
}

// Clamps instead of failing; only used where the input was itself a valid Instant, so the result
// lies within a day of the representable range.
Instant toInstantClamped(date::sys_seconds sys) {
    const long long s =
        std::clamp<long long>(sys.time_since_epoch().count(), kMinSeconds, kMaxSeconds);
    return Instant(std::chrono::duration_cast<Instant::duration>(seconds(s)));
}

int daysIn(int year, unsigned month) {
    return static_cast<int>(
        static_cast<unsigned>((date::year(year) / date::month(month) / date::last).day()));
}

// Year and month (1…12) after carrying an out-of-range month into the year.
struct YearMonth {
    long long year;
    int month;
};

YearMonth normalise(long long year, long long month) {
    // Counts months from zero across the years, then splits again. Month 14 of 2024 is 24301,
    // which is 2025 with remainder 1, so February 2025; month 0 of 2024 becomes December 2023.
    const long long total = year * 12 + (month - 1);
    const long long y = floorDiv(total, 12);
    return {y, static_cast<int>(total - y * 12 + 1)};
}

// Local seconds of a wall-clock reading, or none when it lies far outside the Instant range
// (the time-zone lookup is only asked about times it can answer sensibly).
std::optional<date::local_seconds> localSeconds(long long year, long long month, long long day,
                                                long long hour, long long minute,
                                                long long second) {
    // Bounding every field keeps the products below far inside 64 bits.
    constexpr long long kFieldLimit = 1'000'000'000LL;
    for (long long v : {year, month, day, hour, minute, second}) {
        if (v > kFieldLimit || v < -kFieldLimit) return std::nullopt;
    }
    const YearMonth ym = normalise(year, month);
    // date::year holds a 16-bit value, so a larger year has to be turned away before the cast.
    if (ym.year < -30000 || ym.year > 30000) return std::nullopt;
    const date::local_days first =
        date::local_days(date::year(static_cast<int>(ym.year)) / date::month(ym.month) / 1);
    // Days and times outside their usual range simply spill over: 32 January counts 31 days from
    // the first and lands on 1 February. addDays depends on it.
    const long long total =
        static_cast<long long>(first.time_since_epoch().count()) * kSecondsPerDay +
        (day - 1) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
    // Two days of slack on either side cover every zone offset.
    if (total < kMinSeconds - 2 * kSecondsPerDay || total > kMaxSeconds + 2 * kSecondsPerDay) {
        return std::nullopt;
    }
    return date::local_seconds(seconds(total));
}

}  // namespace

Calendar::Calendar(const date::time_zone* zone) : zone_(zone), name_(std::string(zone->name())) {}

Calendar::Calendar(std::string_view timeZoneName) : zone_(nullptr) {
    try {
        zone_ = date::locate_zone(timeZoneName);
    } catch (const std::exception&) {
        zone_ = nullptr;
    }
    if (zone_ == nullptr) throw CalendarError("Unknown time zone: " + std::string(timeZoneName));
    name_ = std::string(zone_->name());
}

Calendar Calendar::utc() {
    for (std::string_view name : {"UTC", "Etc/UTC"}) {
        try {
            return Calendar(date::locate_zone(name));
        } catch (const std::exception&) {
        }
    }
    throw CalendarError("Unknown time zone: UTC");
}

Calendar Calendar::current() {
    // Tries TZ, then the system's zone, then UTC. A TZ that names no zone, such as a rule like
    // CET-1CEST, is passed over without an error.
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        std::string_view name(tz);
        if (name.front() == ':') name.remove_prefix(1);
        // A path into the zone database ("/usr/share/zoneinfo/Europe/Berlin") names its zone.
        if (auto at = name.find("zoneinfo/"); at != std::string_view::npos) {
            // 9 is the length of "zoneinfo/", so ":/usr/share/zoneinfo/Europe/Berlin" ends up as
            // Europe/Berlin.
            name.remove_prefix(at + 9);
        }
        try {
            return Calendar(date::locate_zone(name));
        } catch (const std::exception&) {
        }
    }
    try {
        return Calendar(date::current_zone());
    } catch (const std::exception&) {
    }
    return utc();
}

LocalDateTime Calendar::components(Instant instant) const {
    // Uses floor rather than a cast, so that instants before 1970 also round down and the fraction
    // taken below is never negative.
    const auto sys = std::chrono::floor<seconds>(instant);
    const auto info = zone_->get_info(sys);
    const date::local_seconds local(sys.time_since_epoch() + info.offset);
    const auto localDay = std::chrono::floor<date::days>(local);
    const date::year_month_day ymd(localDay);
    const long long secondOfDay = (local - localDay).count();

    LocalDateTime result;
    result.year = static_cast<int>(ymd.year());
    result.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    result.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    result.hour = static_cast<int>(secondOfDay / 3600);
    result.minute = static_cast<int>((secondOfDay / 60) % 60);
    result.second = static_cast<int>(secondOfDay % 60);
    result.fraction = instant - sys;
    // c_encoding counts from 0 for Sunday, so this gives 1 for Sunday to 7 for Saturday, the
    // numbering RepeatRule uses.
    result.weekday = static_cast<int>(date::weekday(localDay).c_encoding()) + 1;
    return result;
}

namespace {

date::sys_seconds resolve(const date::time_zone* zone, date::local_seconds local,
                          SkippedTime skipped, RepeatedTime repeated) {
    const auto info = zone->get_info(local);
    switch (info.result) {
        case date::local_info::nonexistent:
            // When clocks go from 02:00 at +1 h to 03:00 at +2 h, 02:30 becomes 03:00 here, the
            // moment the gap ends. The other choice gives 01:30 UTC, which is 03:30 on the new
            // clock.
            if (skipped == SkippedTime::nextValid) return info.first.end;
            // Read with the offset in force before the gap, which lands the same distance past it.
            return date::sys_seconds(local.time_since_epoch() - info.first.offset);
        case date::local_info::ambiguous:
            // The first offset is the one before the clock went back, so it gives the earlier
            // occurrence: 02:30 is 00:30 UTC at +2 h and 01:30 UTC at +1 h.
            if (repeated == RepeatedTime::later) {
                return date::sys_seconds(local.time_since_epoch() - info.second.offset);
            }
            return date::sys_seconds(local.time_since_epoch() - info.first.offset);
        default:
            return date::sys_seconds(local.time_since_epoch() - info.first.offset);
    }
}

}  // namespace

std::optional<Calendar::Instant> Calendar::instant(const LocalDateTime& local, SkippedTime skipped,
                                                   RepeatedTime repeated) const {
    auto ls =
        localSeconds(local.year, local.month, local.day, local.hour, local.minute, local.second);
    if (!ls) return std::nullopt;
    return toInstant(resolve(zone_, *ls, skipped, repeated), local.fraction);
}

Calendar::Instant Calendar::startOfDay(Instant instant) const {
    return dayInterval(instant).start;
}

Calendar::DayInterval Calendar::dayInterval(Instant instant) const {
    const auto sys = std::chrono::floor<seconds>(instant);
    const auto info = zone_->get_info(sys);
    const date::local_seconds local(sys.time_since_epoch() + info.offset);
    const date::local_days day = std::chrono::floor<date::days>(local);
    // Midnight itself may be skipped or repeated; the day then starts at the first moment after
    // the gap, or at the first of the two midnights.
    const auto start = resolve(zone_, day, SkippedTime::nextValid, RepeatedTime::earlier);
    // The end is the next day's midnight looked up anew, not start plus 86,400 seconds, so a day
    // with a one-hour jump comes out as 23 or 25 hours.
    const auto end =
        resolve(zone_, day + date::days(1), SkippedTime::nextValid, RepeatedTime::earlier);
    return {toInstantClamped(start), toInstantClamped(end)};
}

int Calendar::weekday(Instant instant) const {
    return components(instant).weekday;
}

int Calendar::dayOfMonth(Instant instant) const {
    return components(instant).day;
}

int Calendar::daysInMonth(Instant instant) const {
    const auto c = components(instant);
    return daysIn(c.year, static_cast<unsigned>(c.month));
}

std::optional<Calendar::Instant> Calendar::startOfMonth(int year, int month) const {
    LocalDateTime local;
    local.year = year;
    local.month = month;
    local.day = 1;
    return instant(local);
}

std::optional<Calendar::Instant> Calendar::addDays(Instant instant, long long days,
                                                   SkippedTime skipped,
                                                   RepeatedTime repeated) const {
    const auto c = components(instant);
    if (days > 10'000'000 || days < -10'000'000) return std::nullopt;
    // The day is moved and the time of day kept, so a step over a clock change is not 24 hours
    // long.
    auto ls = localSeconds(c.year, c.month, static_cast<long long>(c.day) + days, c.hour, c.minute,
                           c.second);
    if (!ls) return std::nullopt;
    return toInstant(resolve(zone_, *ls, skipped, repeated), c.fraction);
}

std::optional<Calendar::Instant> Calendar::addMonths(Instant instant, long long months,
                                                     SkippedTime skipped,
                                                     RepeatedTime repeated) const {
    const auto c = components(instant);
    if (months > 1'000'000 || months < -1'000'000) return std::nullopt;
    const YearMonth target = normalise(c.year, static_cast<long long>(c.month) + months);
    if (target.year < -30000 || target.year > 30000) return std::nullopt;
    // A day the target month lacks becomes its last: 31 January plus one month is 28 or 29
    // February. Chained steps therefore drift: another month from there is 28 or 29 March, while
    // adding two months at once gives 31 March.
    const int day =
        std::min(c.day, daysIn(static_cast<int>(target.year), static_cast<unsigned>(target.month)));
    auto ls = localSeconds(target.year, target.month, day, c.hour, c.minute, c.second);
    if (!ls) return std::nullopt;
    return toInstant(resolve(zone_, *ls, skipped, repeated), c.fraction);
}

std::optional<long long> Calendar::wholeDays(Instant from, Instant to) const {
    const auto a = components(from);
    const auto b = components(to);
    const auto dayNumber = [](const LocalDateTime& c) {
        return static_cast<long long>(
            date::local_days(date::year(c.year) / date::month(static_cast<unsigned>(c.month)) /
                             date::day(static_cast<unsigned>(c.day)))
                .time_since_epoch()
                .count());
    };
    // Calendar dates alone overcount when the later day's time has not been reached. From Monday
    // 10:00 to Wednesday 09:00 this is 2, but Wednesday 10:00 lies past the end, so the answer is
    // 1.
    long long n = dayNumber(b) - dayNumber(a);
    if (n == 0) return 0;
    const auto candidate = addDays(from, n);
    if (!candidate) return std::nullopt;
    if (n > 0 && *candidate > to) --n;
    // Backwards, the correction also goes toward zero: Wednesday 09:00 to Monday 10:00 gives -2
    // and then -1.
    if (n < 0 && *candidate < to) ++n;
    return n;
}

std::optional<long long> Calendar::wholeMonths(Instant from, Instant to) const {
    const auto a = components(from);
    const auto b = components(to);
    long long n = (static_cast<long long>(b.year) * 12 + b.month) -
                  (static_cast<long long>(a.year) * 12 + a.month);
    if (n == 0) return 0;
    // The trial goes through addMonths and so takes over its shortening: 31 January to 28 February
    // 2023 at the same time of day counts as a full month.
    const auto candidate = addMonths(from, n);
    if (!candidate) return std::nullopt;
    if (n > 0 && *candidate > to) --n;
    if (n < 0 && *candidate < to) ++n;
    return n;
}

}  // namespace tw::core
