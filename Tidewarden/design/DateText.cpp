/*
 * Finds the locale's order of day and month from where d and M first stand in its short date
 * format: dd.MM.yy gives "d. MMM", dd/MM/yyyy gives "d MMM" and M/d/yy gives "MMM d".
 */
#include "Tidewarden/design/DateText.hpp"

namespace tw::design {

QString dayMonthPattern(const QLocale& locale) {
    const QString numeric = locale.dateFormat(QLocale::ShortFormat);
    const auto day = numeric.indexOf(QLatin1Char('d'));
    const auto month = numeric.indexOf(QLatin1Char('M'));
    const bool dayFirst = day >= 0 && month >= 0 && day < month;
    if (!dayFirst) return QStringLiteral("MMM d");
    auto afterDay = day;
    while (afterDay < numeric.size() && numeric[afterDay] == QLatin1Char('d')) ++afterDay;
    const bool ordinalDot = afterDay < numeric.size() && numeric[afterDay] == QLatin1Char('.');
    return ordinalDot ? QStringLiteral("d. MMM") : QStringLiteral("d MMM");
}

}  // namespace tw::design
