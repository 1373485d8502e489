#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

namespace tw::design {

// What names the months and days of dates shown in `region`'s order. The application speaks one
// language, English, so its dates do too ("14. Mar", not "14. März"); the region decides only the
// order of a date's parts (its patterns) and how numbers are written, as the target platform does
// for an application in one language. Format with the region's pattern and this locale's names.
QLocale dateNames(const QLocale& region = QLocale());

// The date pattern of a day and its short month in the locale's own order: "MMM d" ("Mar 14"),
// "d MMM" ("14 Mar") or, where the locale writes the day as an ordinal number, "d. MMM"
// ("14. März"). Qt has no pattern-from-fields formatter, so the order comes from the locale's
// short date format.
QString dayMonthPattern(const QLocale& locale);

// A time of day in hours and minutes, in the locale's own short time format ("7:00 AM",
// "07:00"). Some locales' short format carries seconds (the C locale's is "HH:mm:ss"); those, and
// the separator before them, are left out, so no time anywhere shows seconds.
QString shortTimeFormat(const QLocale& locale);
QString shortTimeText(QTime time, const QLocale& locale = QLocale());

// A time of day with its seconds, in the locale's own way ("9:40:30 AM", "09:40:30"), for the
// few places that count seconds (ticks half a minute apart).
QString secondsTimeText(QTime time, const QLocale& locale = QLocale());

// `format` (a Qt time format) without the fields of the given pattern letters and the separator
// before each; withoutSeconds drops seconds and fractions of a second.
QString withoutFields(const QString& format, const QString& dropped);
QString withoutSeconds(const QString& format);

}  // namespace tw::design
