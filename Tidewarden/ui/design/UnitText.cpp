#include "Tidewarden/ui/design/UnitText.hpp"

#include <array>

namespace tw::design {

namespace {

// Scanned by hand rather than with a regular expression: a pattern used this often would be
// compiled to machine code in anonymous memory, and the helper refuses a client that runs code
// no file backs.

constexpr char16_t kNoBreakSpace = u'\u00A0';

// Units that follow a figure after a space. A unit counts only as a whole word, so "5 more" and
// "2 Apps" stay as they are.
constexpr std::array<std::u16string_view, 32> kUnits = {
    u"°C",      u"°F",     u"°",       u"%",      u"mAh",   u"mWh",  u"Wh",     u"kW",
    u"mW",      u"W",      u"mV",      u"V",      u"mA",    u"A",    u"ms",     u"min",
    u"seconds", u"second", u"minutes", u"minute", u"hours", u"hour", u"days",   u"day",
    u"weeks",   u"week",   u"months",  u"month",  u"years", u"year", u"cycles", u"cycle"};

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool endsWord(const QString& text, qsizetype at) {
    return at >= text.size() || !text[at].isLetterOrNumber();
}

bool unitAt(const QString& text, qsizetype at) {
    for (std::u16string_view unit : kUnits) {
        const auto size = static_cast<qsizetype>(unit.size());
        if (at + size > text.size()) continue;
        if (QStringView(text).mid(at, size) == QStringView(unit.data(), size) &&
            endsWord(text, at + size)) {
            return true;
        }
    }
    return false;
}

// The minutes of a duration after its hours: "5m" in "1h 5m".
bool minutesAt(const QString& text, qsizetype at) {
    qsizetype i = at;
    while (i < text.size() && isDigit(text[i])) ++i;
    return i > at && i < text.size() && text[i] == QLatin1Char('m') && endsWord(text, i + 1);
}

}  // namespace

QString keepUnitsWithValues(const QString& text) {
    QString out = text;
    qsizetype i = 1;
    while (i < text.size()) {
        if (!isBlank(text[i]) || isBlank(text[i - 1])) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && isBlank(text[end])) ++end;
        const bool afterFigure = isDigit(text[i - 1]);
        const bool afterHours = i >= 2 && text[i - 1] == QLatin1Char('h') && isDigit(text[i - 2]);
        if ((afterFigure && unitAt(text, end)) || (afterHours && minutesAt(text, end))) {
            // Each space becomes one non-breaking space, so every character keeps its place.
            for (qsizetype k = i; k < end; ++k) out[k] = QChar(kNoBreakSpace);
        }
        i = end;
    }
    return out;
}

}  // namespace tw::design
