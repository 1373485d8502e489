#include "Tidewarden/ui/design/CountingText.hpp"

#include <QRegularExpression>
#include <cmath>
#include <memory>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/design/Motion.hpp"

namespace tw::design {
namespace {

struct Shape {
    QString before;
    QString after;
    double value = 0;
    int decimals = 0;
    bool plus = false;
};

// A text with exactly one number in it; none for any other.
std::optional<Shape> shapeOf(const QString& text) {
    static const QRegularExpression number(QStringLiteral("([+-]?)(\\d+)(?:\\.(\\d+))?"));
    auto matches = number.globalMatch(text);
    if (!matches.hasNext()) return std::nullopt;
    const auto match = matches.next();
    if (matches.hasNext()) return std::nullopt;
    Shape shape;
    shape.before = text.left(match.capturedStart());
    shape.after = text.mid(match.capturedEnd());
    shape.plus = match.captured(1) == QLatin1String("+");
    shape.decimals = int(match.captured(3).size());
    bool ok = false;
    shape.value = match.captured(0).toDouble(&ok);
    // Counting needs a finite number that printf can write back with a handful of decimals.
    if (!ok || !std::isfinite(shape.value) || shape.decimals > 6) return std::nullopt;
    return shape;
}

}  // namespace

bool countsBetween(const QString& from, const QString& to) {
    if (from == to) return false;
    const auto a = shapeOf(from);
    const auto b = shapeOf(to);
    return a && b && a->before == b->before && a->after == b->after;
}

QString countingText(const QString& from, const QString& to, double progress) {
    if (!(progress < 1) || !countsBetween(from, to)) return to;
    const Shape a = *shapeOf(from);
    const Shape b = *shapeOf(to);
    const double t = std::max(0.0, progress);
    const double value = a.value + (b.value - a.value) * t;
    // A figure that shows its sign ("+2.0 W") keeps showing it on the way to a negative one.
    const std::string format =
        std::string(a.plus || b.plus ? "%+." : "%.") + std::to_string(b.decimals) + "f";
    return b.before + QString::fromStdString(present::formatNumber(format, value)) + b.after;
}

void countTo(QObject* owner, const QByteArray& key, const std::optional<QString>& shown,
             const std::optional<QString>& to, std::function<void(std::optional<QString>)> apply) {
    const bool counts = shown && to && countsBetween(*shown, *to) && !Motion::reduced();
    if (!counts) {
        // Stops a count still running under this key, so it cannot overwrite the new text.
        Motion::animate(owner, key.constData(), 1, 1, 0, QEasingCurve::Linear, [](qreal) {});
        apply(to);
        return;
    }
    // The animation steps at the display's frame rate, but a figure of a few digits changes its
    // text far less often (36.2 to 37.0 shows nine texts in thirty frames): only a frame with a
    // new text is handed on, so the rest cost no repaint.
    Motion::animate(owner, key.constData(), 0, 1, kCountingMilliseconds, QEasingCurve::OutCubic,
                    [from = *shown, target = *to, apply,
                     last = std::make_shared<QString>(*shown)](qreal progress) {
                        QString text = countingText(from, target, progress);
                        if (text == *last) return;
                        *last = text;
                        apply(std::move(text));
                    });
}

}  // namespace tw::design
