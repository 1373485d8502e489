#pragma once

#include <QLocale>
#include <QString>

namespace tw::design {

// The date pattern of a day and its short month in the locale's own order: "MMM d" ("Mar 14"),
// "d MMM" ("14 Mar") or, where the locale writes the day as an ordinal number, "d. MMM"
// ("14. März"). Qt has no pattern-from-fields formatter, so the order comes from the locale's
// short date format.
QString dayMonthPattern(const QLocale& locale);

}  // namespace tw::design
