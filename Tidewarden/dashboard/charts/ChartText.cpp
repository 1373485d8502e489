/*
 * Turns chart numbers into label text, and dash lengths and mark areas into the measures used for
 * drawing.
 */
#include "Tidewarden/dashboard/charts/ChartText.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include "Tidewarden/design/NumberFormat.hpp"

namespace tw::dashboard {

std::int64_t wholeAxisValue(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    // Casting a double outside the integer's range is undefined, so both ends are clamped before
    // the cast.
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

QString chartAxisLabel(double value, const QString& unit) {
    return QString::fromStdString(
               design::formatNumber("%lld", static_cast<long long>(wholeAxisValue(value)))) +
           unit;
}

QString chartNumberText(double value) {
    if (std::isnan(value) || value == 0) value = 0;  // and never "-0"
    const bool whole = value == std::round(value);
    // 4.5 keeps its decimal, while 4 and 12.5 are written without one.
    const char* format = (std::abs(value) < 10 && !whole) ? "%.1f" : "%.0f";
    return QString::fromStdString(design::formatNumber(format, value));
}

QVector<qreal> dashInPenWidths(qreal onPoints, qreal offPoints, qreal penWidth) {
    // Qt counts dashes in pen widths: 6 on and 3 off become 3 and 1.5 at width 2.
    const qreal width = penWidth > 0 ? penWidth : 1;
    return {onPoints / width, offPoints / width};
}

qreal pointMarkDiameter(qreal area) {
    // Written as a negation so that NaN gives 0 as well.
    if (!(area > 0)) return 0;
    return 2 * std::sqrt(area / std::numbers::pi);
}

}  // namespace tw::dashboard
