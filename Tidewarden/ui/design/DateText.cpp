#include "Tidewarden/ui/design/DateText.hpp"

#include <vector>

namespace tw::design {

QLocale dateNames(const QLocale& region) {
    // English of that region where Qt has it, else its English; the names are English either way.
    return QLocale(QLocale::English, region.territory());
}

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

QString withoutFields(const QString& format, const QString& dropped) {
    // The format as pieces: a run of one pattern letter, a quoted literal, or other characters.
    enum class Kind { field, quoted, separator };
    struct Piece {
        Kind kind;
        QString text;
    };
    static const QString patternLetters = QStringLiteral("hHmszaApPt");
    std::vector<Piece> pieces;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        qsizetype end = i + 1;
        Kind kind = Kind::separator;
        if (c == QLatin1Char('\'')) {
            kind = Kind::quoted;
            // '' inside quotes is a quote character; the literal ends at a lone quote.
            while (end < format.size()) {
                if (format[end] == QLatin1Char('\'')) {
                    if (end + 1 < format.size() && format[end + 1] == QLatin1Char('\'')) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        } else if (patternLetters.contains(c)) {
            kind = Kind::field;
            while (end < format.size() && format[end] == c) ++end;
        } else {
            while (end < format.size() && format[end] != QLatin1Char('\'') &&
                   !patternLetters.contains(format[end])) {
                ++end;
            }
        }
        pieces.push_back({kind, format.mid(i, end - i)});
        i = end;
    }

    std::vector<Piece> kept;
    bool droppedFirst = false;
    for (const auto& piece : pieces) {
        const bool drop = piece.kind == Kind::field && dropped.contains(piece.text.front());
        if (!drop) {
            // A separator that followed a dropped leading field goes with it.
            if (droppedFirst && piece.kind == Kind::separator) continue;
            droppedFirst = false;
            kept.push_back(piece);
            continue;
        }
        // The separator before a field goes with it (the colon between minutes and seconds).
        while (!kept.empty() && kept.back().kind == Kind::separator) kept.pop_back();
        droppedFirst = kept.empty();
    }
    QString out;
    for (const auto& piece : kept) out += piece.text;
    return out.trimmed();
}

QString withoutSeconds(const QString& format) {
    return withoutFields(format, QStringLiteral("sz"));
}

QString shortTimeFormat(const QLocale& locale) {
    return withoutSeconds(locale.timeFormat(QLocale::ShortFormat));
}

QString shortTimeText(QTime time, const QLocale& locale) {
    return locale.toString(time, shortTimeFormat(locale));
}

QString secondsTimeText(QTime time, const QLocale& locale) {
    // The long format is the locale's time with seconds; its time zone is not wanted here.
    const QString format =
        withoutFields(locale.timeFormat(QLocale::LongFormat), QStringLiteral("tz"));
    return locale.toString(time, format);
}

}  // namespace tw::design
