#include <gtest/gtest.h>

#include <QLocale>
#include <QTime>

#include "Tidewarden/ui/design/DateText.hpp"

namespace tw::design {
namespace {

TEST(ShortTime, SecondsAndTheirSeparatorAreLeftOut) {
    const std::pair<const char*, const char*> cases[] = {
        {"HH:mm:ss", "HH:mm"},
        {"h:mm:ss AP", "h:mm AP"},
        {"H.mm.ss", "H.mm"},
        {"HH:mm:ss.zzz", "HH:mm"},
        {"AP h:mm:ss", "AP h:mm"},
        {"HH:mm", "HH:mm"},
        // Quoted text stays as it is, even where it holds pattern letters.
        {"HH 'h' mm 'ss'", "HH 'h' mm 'ss'"},
        {"HH'h'mm:ss", "HH'h'mm"},
        {"ss:HH:mm", "HH:mm"},
    };
    for (const auto& [format, expected] : cases) {
        EXPECT_EQ(withoutSeconds(QString::fromUtf8(format)), QString::fromUtf8(expected)) << format;
    }
}

TEST(ShortTime, HoursAndMinutesInEveryLocale) {
    const QTime evening(22, 0, 0);
    // The C locale (LANG=C.UTF-8) has seconds in its short format.
    EXPECT_EQ(shortTimeText(evening, QLocale("C.UTF-8")), "22:00");
    EXPECT_EQ(shortTimeText(evening, QLocale::c()), "22:00");
    EXPECT_EQ(shortTimeText(evening, QLocale("de_DE")), "22:00");
    QString us = shortTimeText(QTime(7, 5, 30), QLocale("en_US"));
    // Some locale data put an ordinary space before AM/PM, some a narrow one.
    us.replace(QChar(0x202f), QChar(' '));
    EXPECT_EQ(us, "7:05 AM");

    EXPECT_EQ(secondsTimeText(QTime(9, 40, 30), QLocale::c()), "09:40:30");
    QString usSeconds = secondsTimeText(QTime(9, 40, 30), QLocale("en_US"));
    usSeconds.replace(QChar(0x202f), QChar(' '));
    EXPECT_EQ(usSeconds, "9:40:30 AM");
}

// Dates are written in the application's English in every region: the region chooses only
// whether the day comes first. A German region once wrote "19. Dec", its punctuation around an
// English month; a Japanese one would have put its own characters around English names.
TEST(DateText, EveryRegionWritesEnglishDates) {
    const QDate day(2026, 12, 19);
    const struct {
        QLocale region;
        const char* dayMonth;
        const char* withYear;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Dec 19", "Dec 19, 2026"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "19 Dec", "19 Dec 2026"},
        {QLocale(QLocale::German, QLocale::Germany), "19 Dec", "19 Dec 2026"},
        {QLocale(QLocale::French, QLocale::France), "19 Dec", "19 Dec 2026"},
        {QLocale(QLocale::Bulgarian, QLocale::Bulgaria), "19 Dec", "19 Dec 2026"},
        {QLocale(QLocale::Hungarian, QLocale::Hungary), "Dec 19", "Dec 19, 2026"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "Dec 19", "Dec 19, 2026"},
        {QLocale::c(), "19 Dec", "19 Dec 2026"},
    };
    for (const auto& c : cases) {
        const QLocale names = dateNames(c.region);
        EXPECT_EQ(names.toString(day, dayMonthPattern(c.region)), QString::fromUtf8(c.dayMonth))
            << c.region.name().toStdString();
        EXPECT_EQ(names.toString(day, dayMonthYearPattern(c.region)), QString::fromUtf8(c.withYear))
            << c.region.name().toStdString();
    }
}

// A time keeps its region's clock, 12 or 24 hours, written the English way: no region's own
// words, digits or separators beside the English dates.
TEST(ShortTime, EveryRegionsClockIsWrittenTheEnglishWay) {
    const std::pair<QLocale, const char*> cases[] = {
        {QLocale(QLocale::Korean, QLocale::SouthKorea), "7:05 PM"},  // "오후 7:05"
        {QLocale(QLocale::Chinese, QLocale::Taiwan), "7:05 PM"},     // "B" before the hour
        {QLocale(QLocale::Arabic, QLocale::Egypt), "7:05 PM"},       // its own digits
        {QLocale(QLocale::Bulgarian, QLocale::Bulgaria), "19:05"},   // a word after it
        {QLocale(QLocale::Finnish, QLocale::Finland), "19:05"},      // "19.05"
        {QLocale(QLocale::German, QLocale::Germany), "19:05"},
    };
    for (const auto& [region, expected] : cases) {
        QString text = shortTimeText(QTime(19, 5, 30), region);
        text.replace(QChar(0x202f), QChar(' '));
        EXPECT_EQ(text, QString::fromUtf8(expected)) << region.name().toStdString();
    }
    EXPECT_EQ(secondsTimeText(QTime(19, 5, 30), QLocale(QLocale::Finnish, QLocale::Finland)),
              "19:05:30");
}

}  // namespace
}  // namespace tw::design
