#include "Tidewarden/design/UnitText.hpp"

#include <QRegularExpression>

namespace tw::design {

namespace {

constexpr char16_t kNoBreakSpace = u'\u00A0';

// A digit, the spaces after it, and then a unit that is a whole word (so "5 more" and "2 Apps"
// stay as they are). Longer units come before their prefixes.
const QRegularExpression& valueUnitSpace() {
    static const QRegularExpression pattern(
        QStringLiteral(
            "(?<=\\d)[ \\t]+(?=(?:°C|°F|°|%|mAh|mWh|Wh|kW|mW|W|mV|V|mA|A|ms|min|"
            "seconds?|minutes?|hours?|days?|weeks?|months?|years?|cycles?)(?![\\p{L}\\p{N}]))"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// The hours and minutes of one duration: "1h 5m".
const QRegularExpression& durationSpace() {
    static const QRegularExpression pattern(QStringLiteral("(?<=\\dh)[ \\t]+(?=\\d+m\\b)"));
    return pattern;
}

}  // namespace

QString keepUnitsWithValues(const QString& text) {
    QString out = text;
    for (const QRegularExpression* pattern : {&valueUnitSpace(), &durationSpace()}) {
        // Each space becomes one non-breaking space, so every character keeps its position.
        for (auto it = pattern->globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            for (qsizetype i = match.capturedStart(); i < match.capturedEnd(); ++i) {
                out[i] = QChar(kNoBreakSpace);
            }
        }
    }
    return out;
}

}  // namespace tw::design
