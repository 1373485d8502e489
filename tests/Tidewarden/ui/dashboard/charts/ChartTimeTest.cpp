#include <gtest/gtest.h>

#include <QDateTime>
#include <QSet>
#include <cmath>
#include <string>

#include "Tidewarden/ui/dashboard/charts/ChartTime.hpp"

namespace tw::dashboard {
namespace {

double at(int year, int month, int day, int hour, int minute, const QTimeZone& zone) {
    return static_cast<double>(
        QDateTime(QDate(year, month, day), QTime(hour, minute), zone).toSecsSinceEpoch());
}

QStringList texts(const std::vector<double>& ticks, double span, const QLocale& locale,
                  const QTimeZone& zone) {
    QStringList out;
    for (double tick : ticks) out << timeTickText(tick, span, locale, zone);
    return out;
}

TEST(TimeTicks, RoundMomentsOfTheLocalClock) {
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    // Berlin is an hour ahead of UTC in March: ticks fall on Berlin's whole hours.
    const QTimeZone berlin("Europe/Berlin");
    ASSERT_TRUE(berlin.isValid());
    const double start = at(2026, 3, 14, 9, 41, berlin);
    const double end = start + 24 * 3600;
    const auto ticks = timeTicks(start, end, 5, berlin);
    ASSERT_FALSE(ticks.empty());
    EXPECT_LE(ticks.size(), 5u);
    for (double tick : ticks) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(tick), berlin);
        EXPECT_EQ(local.time().minute(), 0);
        EXPECT_EQ(local.time().hour() % 6, 0) << qPrintable(local.toString());
        EXPECT_GE(tick, start);
        EXPECT_LE(tick, end);
    }
    EXPECT_EQ(texts(ticks, end - start, us, berlin),
              (QStringList{"12:00 PM", "6:00 PM", "12:00 AM", "6:00 AM"}));
}

TEST(TimeTicks, ShortWindowsTickOnMinutesAndSeconds) {
    const QTimeZone utc = QTimeZone::utc();
    const double start = at(2026, 3, 14, 9, 40, utc) + 17;
    auto ticks = timeTicks(start, start + 60, 3, utc);
    // 15 s steps would give four ticks; 30 s steps give two, on the half minutes.
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_DOUBLE_EQ(ticks[0], at(2026, 3, 14, 9, 40, utc) + 30);
    EXPECT_DOUBLE_EQ(ticks[1], at(2026, 3, 14, 9, 41, utc));
    // Ticks between whole minutes keep their seconds, or two would read alike; whole minutes
    // read in hours and minutes, also where the locale's short time has seconds.
    EXPECT_EQ(texts(ticks, 60, QLocale::c(), utc), (QStringList{"09:40:30", "09:41"}));
    ticks = timeTicks(start, start + 900, 3, utc);
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(std::fmod(ticks[0], 300), 0);
    EXPECT_EQ(texts(ticks, 900, QLocale::c(), utc).front(), "09:45");
}

TEST(TimeTicks, LongRangesTickOnDaysAndMonths) {
    const QTimeZone utc = QTimeZone::utc();
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
    const double end = at(2026, 3, 14, 9, 41, utc);
    const double week = end - 7 * 86400;
    const auto daily = timeTicks(week, end, 5, utc);
    ASSERT_FALSE(daily.empty());
    for (double tick : daily) EXPECT_EQ(std::fmod(tick, 86400), 0);
    EXPECT_EQ(timeTickText(daily.back(), end - week, us, utc).toStdString(), "Mar 14");
    EXPECT_EQ(timeTickText(daily.back(), end - week, uk, utc).toStdString(), "14 Mar");

    const double year = end - 365 * 86400;
    const auto monthly = timeTicks(year, end, 5, utc);
    ASSERT_FALSE(monthly.empty());
    EXPECT_LE(monthly.size(), 5u);
    for (double tick : monthly) {
        EXPECT_EQ(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(tick), utc).date().day(), 1);
    }
}

TEST(TimeTickText, TimeOfDayUpToADayThenDays) {
    const QTimeZone utc = QTimeZone::utc();
    const QLocale de(QLocale::German, QLocale::Germany);
    const double tick = at(2026, 3, 14, 9, 5, utc);
    EXPECT_EQ(timeTickText(tick, kTimeOfDaySpanSeconds, de, utc).toStdString(), "09:05");
    EXPECT_EQ(timeTickText(tick, kTimeOfDaySpanSeconds + 1, de, utc).toStdString(), "14 Mar");
}

// Around the day where the labels turn from times into days, and beyond it, every tick's label is
// its own:
// ticks on days beyond it (not at noon as well, which reads as the same day), on the clock up to
// it (not on midnights alone, which all read "00:00").
TEST(TimeTicks, NoTwoLabelsReadAlikeAroundADay) {
    const QTimeZone utc = QTimeZone::utc();
    const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
    const double end = at(2026, 12, 19, 13, 20, utc);
    for (double span : {kTimeOfDaySpanSeconds - 600, kTimeOfDaySpanSeconds,
                        kTimeOfDaySpanSeconds + 1200, 2 * 86400.0 + 1200, 3 * 86400.0}) {
        for (int wanted : {3, 5}) {
            SCOPED_TRACE(std::to_string(span) + " s, " + std::to_string(wanted) + " ticks");
            const auto ticks = timeTicks(end - span, end, wanted, utc);
            ASSERT_FALSE(ticks.empty());
            const QStringList labels = texts(ticks, span, uk, utc);
            EXPECT_EQ(labels.size(), QSet<QString>(labels.begin(), labels.end()).size())
                << qPrintable(labels.join(", "));
        }
    }
}

TEST(TimeTicks, EmptyOrBrokenRangesGiveNoTicks) {
    const QTimeZone utc = QTimeZone::utc();
    EXPECT_TRUE(timeTicks(100, 100, 5, utc).empty());
    EXPECT_TRUE(timeTicks(200, 100, 5, utc).empty());
    EXPECT_TRUE(timeTicks(0, std::nan(""), 5, utc).empty());
}

}  // namespace
}  // namespace tw::dashboard
