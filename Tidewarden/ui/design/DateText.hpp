#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace tw::design {

// The application speaks one language, English, and writes its dates in it throughout: English
// month and day names and an English shape ("14 Mar 2026", "Mar 14, 2026"), never a region's
// own punctuation around English names ("14. Mar"). The region decides only which English
// shape (whether the day comes before the month) and its clock (12 or 24 hours), as numbers
// keep one way too (NumberFormat).

// What names the months and days, and the AM and PM, of the dates and times shown for `region`:
// English ("14 Mar", not "14 März").
QLocale dateNames(const QLocale& region = QLocale());

// The date pattern of a day and its short month in the English shape of the locale's order:
// "MMM d" ("Mar 14") or, where the locale writes the day first, "d MMM" ("14 Mar"). Qt has no
// pattern-from-fields formatter, so the order comes from the locale's short date format.
QString dayMonthPattern(const QLocale& locale);
// The same with the year: "MMM d, yyyy" ("Mar 14, 2026") or "d MMM yyyy" ("14 Mar 2026").
QString dayMonthYearPattern(const QLocale& locale);

// A time of day in hours and minutes on the locale's clock, written the English way ("7:00 AM",
// "07:00", never "AP 7:00" or "7.00"). No time anywhere shows seconds, though some locales'
// short format carries them (the C locale's is "HH:mm:ss").
QString shortTimeFormat(const QLocale& locale);
QString shortTimeText(QTime time, const QLocale& locale = QLocale());

// A time of day with its seconds, the same way ("9:40:30 AM", "09:40:30"), for the few places
// that count seconds (ticks half a minute apart).
QString secondsTimeText(QTime time, const QLocale& locale = QLocale());

// `format` (a Qt time format) without the fields of the given pattern letters and the separator
// before each; withoutSeconds drops seconds and fractions of a second.
QString withoutFields(const QString& format, const QString& dropped);
QString withoutSeconds(const QString& format);

}  // namespace tw::design
