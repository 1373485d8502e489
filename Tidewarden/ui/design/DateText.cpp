#include "Tidewarden/ui/design/DateText.hpp"

#include <algorithm>
#include <vector>

namespace tw::design {

QLocale dateNames(const QLocale& region) {
    // English of that region where Qt has it, else its English; the names are English either way.
    return QLocale(QLocale::English, region.territory());
}

namespace {

bool dayFirst(const QLocale& locale) {
    const QString numeric = locale.dateFormat(QLocale::ShortFormat);
    const auto day = numeric.indexOf(QLatin1Char('d'));
    const auto month = numeric.indexOf(QLatin1Char('M'));
    return day >= 0 && month >= 0 && day < month;
}

}  // namespace

QString dayMonthPattern(const QLocale& locale) {
    return dayFirst(locale) ? QStringLiteral("d MMM") : QStringLiteral("MMM d");
}

QString dayMonthYearPattern(const QLocale& locale) {
    return dayFirst(locale) ? QStringLiteral("d MMM yyyy") : QStringLiteral("MMM d, yyyy");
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

namespace {

// The region's clock in an English shape: its hour as the region writes it ("h", "hh", "H" or
// "HH"), the minutes, the seconds when asked for, and AM or PM last on a 12-hour clock. The
// region's own separators, words and order ("AP h:mm", "H:mm 'ч'.", "Bh:mm") are not carried
// over: beside English dates they would mix two ways of writing in one window.
QString englishClock(const QLocale& locale, bool seconds) {
    const QString native = withoutSeconds(locale.timeFormat(QLocale::ShortFormat));
    QString hour = QStringLiteral("HH");
    bool quoted = false;
    for (qsizetype i = 0; i < native.size(); ++i) {
        const QChar c = native[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            continue;
        }
        if (quoted || (c != QLatin1Char('h') && c != QLatin1Char('H'))) continue;
        qsizetype end = i;
        while (end < native.size() && native[end] == c) ++end;
        hour = native.mid(i, std::min<qsizetype>(end - i, 2));
        break;
    }
    QString out = hour + QStringLiteral(":mm");
    if (seconds) out += QStringLiteral(":ss");
    if (hour.front() == QLatin1Char('h')) out += QStringLiteral(" AP");
    return out;
}

}  // namespace

QString shortTimeFormat(const QLocale& locale) {
    return englishClock(locale, false);
}

QString shortTimeText(QTime time, const QLocale& locale) {
    return dateNames(locale).toString(time, shortTimeFormat(locale));
}

QString secondsTimeText(QTime time, const QLocale& locale) {
    return dateNames(locale).toString(time, englishClock(locale, true));
}

}  // namespace tw::design
