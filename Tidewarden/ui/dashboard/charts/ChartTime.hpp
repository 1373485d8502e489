#pragma once

// The time axis: where its ticks fall and how they read. Ticks sit on round moments of the
// local clock (whole minutes, hours, midnights, first days of months) so the labels read as a
// person would count; the texts follow the user's locale.

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <vector>

namespace tw::dashboard {

// Up to this span a time axis reads as times of day; longer ones read as days. Beyond a day a time
// of day comes round again, and two ticks would read alike.
inline constexpr double kTimeOfDaySpanSeconds = 86400.0;

// Tick moments (seconds since the Unix epoch) inside start…end, both ends included, with the
// smallest round step that gives at most `desiredCount` ticks: up to `kTimeOfDaySpanSeconds`
// seconds, minutes and hours aligned on the local clock of `zone` (at most 12 hours apart, even
// where that gives more ticks), beyond it whole local days or first days of months, so that no
// two labels read alike. No ticks for an empty, reversed or non-finite range.
std::vector<double> timeTicks(double startUnix, double endUnix, int desiredCount,
                              const QTimeZone& zone);

// The label of a tick on an axis spanning `spanSeconds`: the time of day in hours and minutes up
// to a day (with seconds only for a tick between whole minutes), otherwise the day and the short
// month name in the locale's order ("Mar 14" in the United States, "14 Mar" in Britain).
QString timeTickText(double tickUnix, double spanSeconds, const QLocale& locale,
                     const QTimeZone& zone);

}  // namespace tw::dashboard
