#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.hpp"

namespace date {
class time_zone;
}

namespace tw::core {

// A wall-clock reading in one time zone. `weekday` is filled in by Calendar::components
// (1 = Sunday … 7 = Saturday) and ignored when a reading is turned back into an instant.
struct LocalDateTime {
    int year = 2001;
    int month = 1;   // 1…12
    int day = 1;     // 1…31
    int hour = 0;    // 0…23
    int minute = 0;  // 0…59
    int second = 0;  // 0…59
    std::chrono::system_clock::duration fraction{0};
    int weekday = 0;

    bool operator==(const LocalDateTime&) const = default;
};

// What a wall-clock time that the clock skips (spring forward) stands for.
enum class SkippedTime {
    nextValid,     // the first instant after the gap: 02:30 on a 02:00→03:00 day is 03:00
    shiftForward,  // moved on by the gap's length: 02:30 becomes 03:30
};

// Which of the two instants a wall-clock time that occurs twice (fall back) stands for.
enum class RepeatedTime { earlier, later };

// A time zone name the system's time-zone database does not know.
class CalendarError : public tw::Error {
  public:
    using tw::Error::Error;
};

// Gregorian calendar arithmetic in one named time zone (the system's time-zone database).
// Days begin at local midnight, or at the first instant after midnight on the rare days whose
// midnight the clock skips. Cheap to copy; safe to share between threads.
class Calendar {
  public:
    using Instant = std::chrono::system_clock::time_point;

    struct DayInterval {
        Instant start;  // start of the day
        Instant end;    // start of the next day (23, 24 or 25 hours later, or other odd lengths)
        bool operator==(const DayInterval&) const = default;
    };

    // Throws CalendarError ("Unknown time zone: <name>") for a name the database lacks.
    explicit Calendar(std::string_view timeZoneName);

    static Calendar utc();
    // The user's zone: $TZ when it names a zone, else the system's configured zone, else UTC.
    static Calendar current();

    const std::string& timeZoneName() const { return name_; }

    LocalDateTime components(Instant instant) const;
    // The instant of a wall-clock reading. Out-of-range fields carry over (month 13 is January
    // of the next year, day 0 the last day of the previous month, hour 24 the next midnight).
    // None when the result lies outside what an Instant can hold.
    std::optional<Instant> instant(const LocalDateTime& local,
                                   SkippedTime skipped = SkippedTime::nextValid,
                                   RepeatedTime repeated = RepeatedTime::earlier) const;

    Instant startOfDay(Instant instant) const;
    DayInterval dayInterval(Instant instant) const;
    int weekday(Instant instant) const;      // 1 = Sunday … 7 = Saturday
    int dayOfMonth(Instant instant) const;   // 1…31
    int daysInMonth(Instant instant) const;  // of the month that contains the instant
    // Start of the first day of a month (month may carry over like in instant()).
    std::optional<Instant> startOfMonth(int year, int month) const;

    // The same wall-clock time `days` days (or `months` months) later or earlier. Adding months
    // keeps the day of the month where the target month has it, else takes its last day
    // (31 January + 1 month = 28 or 29 February). None when the result is out of range.
    std::optional<Instant> addDays(Instant instant, long long days,
                                   SkippedTime skipped = SkippedTime::nextValid,
                                   RepeatedTime repeated = RepeatedTime::earlier) const;
    std::optional<Instant> addMonths(Instant instant, long long months,
                                     SkippedTime skipped = SkippedTime::nextValid,
                                     RepeatedTime repeated = RepeatedTime::earlier) const;

    // Whole calendar days (months) from one instant to another, truncated toward zero: the
    // largest n for which adding n days (months) to `from` does not pass `to`. A 23-hour day
    // still counts as one. None when the count does not fit.
    std::optional<long long> wholeDays(Instant from, Instant to) const;
    std::optional<long long> wholeMonths(Instant from, Instant to) const;

    bool operator==(const Calendar& other) const { return zone_ == other.zone_; }

    // Start of day for a run of instants that mostly share days (history samples in time order):
    // it remembers the last day's bounds, so instants within it cost no time-zone lookup.
    class DayCache {
      public:
        explicit DayCache(const Calendar& calendar) : calendar_(calendar) {}
        Instant startOfDay(Instant instant) {
            if (!valid_ || instant < day_.start || instant >= day_.end) {
                day_ = calendar_.dayInterval(instant);
                valid_ = true;
            }
            return day_.start;
        }

      private:
        const Calendar& calendar_;
        DayInterval day_{};
        bool valid_ = false;
    };

  private:
    explicit Calendar(const date::time_zone* zone);

    const date::time_zone* zone_;
    std::string name_;
};

}  // namespace tw::core
