/*
 * Turns chart numbers into label texts and chart sizes into Qt's units, with a defined result for
 * values that would break a conversion or a division.
 */
#include "Tidewarden/ui/dashboard/charts/ChartText.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "Tidewarden/present/NumberFormat.hpp"

namespace tw::dashboard {

std::int64_t wholeAxisValue(double value) {
    // Has to come first: not a number fails both range checks below and would reach the cast,
    // which is undefined for it.
    if (std::isnan(value)) return 0;
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    // Strictly less, unlike the check above: -2^63 itself fits the type, while +2^63 does not.
    if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(value));
}

QString chartAxisLabel(double value, const QString& unit) {
    return QString::fromStdString(
               present::formatNumber("%lld", static_cast<long long>(wholeAxisValue(value)))) +
           unit;
}

QString chartNumberText(double value) {
    if (std::isnan(value) || value == 0) value = 0;  // and never "-0"
    const bool whole = value == std::round(value);
    const char* format = (std::abs(value) < 10 && !whole) ? "%.1f" : "%.0f";
    return QString::fromStdString(present::formatNumber(format, value));
}

QString tickText(double value, double step) {
    if (std::isnan(value) || value == 0) value = 0;
    int decimals = 0;
    if (std::isfinite(step) && step > 0) {
        // The smallest count of decimals that writes the step exactly (to a rounding error).
        while (decimals < 6 && std::abs(step * std::pow(10.0, decimals) -
                                        std::round(step * std::pow(10.0, decimals))) > 1e-6) {
            // For a step of 0.25 the scaled values are 0.25, 2.5 and 25; the last is whole, so it
            // stops at two decimals.
            ++decimals;
        }
    }
    const std::string format = "%." + std::to_string(decimals) + "f";
    return QString::fromStdString(present::formatNumber(format, value));
}

QVector<qreal> dashInPenWidths(qreal onPoints, qreal offPoints, qreal penWidth) {
    // A pen width of 0 or less counts as 1, which avoids dividing by zero.
    const qreal width = penWidth > 0 ? penWidth : 1;
    return {onPoints / width, offPoints / width};
}

qreal pointMarkDiameter(qreal area) {
    // Written as a negation so that not a number gives 0 as well.
    if (!(area > 0)) return 0;
    return 2 * std::sqrt(area / std::numbers::pi);
}

}  // namespace tw::dashboard
