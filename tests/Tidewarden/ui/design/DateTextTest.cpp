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

}  // namespace
}  // namespace tw::design
