#include "Tidewarden/ui/dashboard/charts/ChartTime.hpp"

#include <QDateTime>
#include <array>
#include <cmath>

#include "Tidewarden/ui/design/DateText.hpp"

namespace tw::dashboard {
namespace {

constexpr double kDay = 86400;

// Steps below a day, in seconds.
constexpr std::array<double, 17> kClockSteps = {1,   2,   5,    10,   15,   30,    60,    120,  300,
                                                600, 900, 1800, 3600, 7200, 10800, 21600, 43200};
constexpr std::array<int, 4> kDaySteps = {1, 2, 7, 14};
constexpr std::array<int, 5> kMonthSteps = {1, 2, 3, 6, 12};

double offsetAt(const QTimeZone& zone, double unix) {
    return zone.offsetFromUtc(
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(unix)), QTimeZone::utc()));
}

QDateTime localTime(double unix, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unix * 1000)), zone);
}

double unixOf(const QDate& date, const QTimeZone& zone) {
    return static_cast<double>(date.startOfDay(zone).toSecsSinceEpoch());
}

}  // namespace

std::vector<double> timeTicks(double startUnix, double endUnix, int desiredCount,
                              const QTimeZone& zone) {
    std::vector<double> ticks;
    if (!std::isfinite(startUnix) || !std::isfinite(endUnix) || endUnix <= startUnix) return ticks;
    const double span = endUnix - startUnix;
    const int wanted = std::max(1, desiredCount);

    // A span that reads as times of day ticks on the clock, and one that reads as days on whole
    // days: a tick of the other kind would read like its neighbour ("00:00" at every midnight,
    // "18 Dec" at midnight and at noon). Up to a day the largest clock step serves even where it
    // gives a tick more than asked.
    for (double step : kClockSteps) {
        if (span > kTimeOfDaySpanSeconds) break;
        if (span / step > wanted && step != kClockSteps.back()) continue;
        // Round on the local clock: local = utc + offset.
        const double offset = offsetAt(zone, startUnix);
        double local = std::ceil((startUnix + offset) / step - 1e-9) * step;
        for (; local - offset <= endUnix + 1e-9; local += step) {
            // Re-read the offset at each tick so a change of daylight saving time inside the
            // range keeps the ticks on the local clock.
            const double tick = local - offsetAt(zone, local - offset);
            if (tick >= startUnix - 1e-9 && tick <= endUnix + 1e-9) ticks.push_back(tick);
        }
        return ticks;
    }

    const QDate first = localTime(startUnix, zone).date();
    const QDate last = localTime(endUnix, zone).date();
    for (int days : kDaySteps) {
        if (span / (days * kDay) > wanted) continue;
        for (QDate date = first; date <= last; date = date.addDays(1)) {
            if (date.toJulianDay() % days != 0) continue;
            const double tick = unixOf(date, zone);
            if (tick >= startUnix && tick <= endUnix) ticks.push_back(tick);
        }
        return ticks;
    }

    int months = kMonthSteps.back();
    for (int candidate : kMonthSteps) {
        if (span / (candidate * 30.44 * kDay) <= wanted) {
            months = candidate;
            break;
        }
    }
    if (span / (months * 30.44 * kDay) > wanted) {
        // Longer than the steps reach: whole multiples of a year.
        months = 12 * static_cast<int>(std::ceil(span / (365.25 * kDay) / wanted));
    }
    for (QDate date(first.year(), first.month(), 1); date <= last; date = date.addMonths(1)) {
        if ((date.year() * 12 + date.month() - 1) % months != 0) continue;
        const double tick = unixOf(date, zone);
        if (tick >= startUnix && tick <= endUnix) ticks.push_back(tick);
    }
    return ticks;
}

QString timeTickText(double tickUnix, double spanSeconds, const QLocale& locale,
                     const QTimeZone& zone) {
    const QDateTime at = localTime(tickUnix, zone);
    if (spanSeconds <= kTimeOfDaySpanSeconds) {
        // Hours and minutes, unless ticks fall between whole minutes and would read alike.
        return at.time().second() == 0 ? design::shortTimeText(at.time(), locale)
                                       : design::secondsTimeText(at.time(), locale);
    }
    return design::dateNames(locale).toString(at.date(), design::dayMonthPattern(locale));
}

}  // namespace tw::dashboard
