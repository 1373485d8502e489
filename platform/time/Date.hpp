#pragma once

#include <chrono>

namespace tw {

// A moment in time. Stored dates are seconds (with fraction) since the Mac's reference date,
// 2001-01-01 00:00:00 UTC, so that stored values keep their meaning across both programs.
using Date = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

// 978307200 s separate the Unix epoch from the reference date.
inline constexpr std::chrono::seconds kReferenceDateOffset{978307200};

inline double secondsSinceReferenceDate(Date date) {
    return std::chrono::duration_cast<Seconds>(date.time_since_epoch() - kReferenceDateOffset)
        .count();
}

// To the nearest tick of the clock: cutting the fraction off would move a date read back from
// its own seconds a tick earlier, on every save and load.
inline Date dateFromReferenceSeconds(double seconds) {
    return Date(std::chrono::round<Date::duration>(Seconds(seconds)) + kReferenceDateOffset);
}

inline Date dateFromUnixSeconds(double seconds) {
    return Date(std::chrono::round<Date::duration>(Seconds(seconds)));
}

inline double unixSeconds(Date date) {
    return std::chrono::duration_cast<Seconds>(date.time_since_epoch()).count();
}

// Seconds from `from` to `to` (negative when `to` is earlier).
inline double secondsBetween(Date from, Date to) {
    return std::chrono::duration_cast<Seconds>(to - from).count();
}

inline Date addSeconds(Date date, double seconds) {
    return date + std::chrono::duration_cast<Date::duration>(Seconds(seconds));
}

}  // namespace tw
