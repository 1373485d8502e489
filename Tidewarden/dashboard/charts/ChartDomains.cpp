/*
 * Picks the value range of two charts from their data, ignoring NaN and infinities, with some room
 * left around what remains.
 */
#include "Tidewarden/dashboard/charts/ChartDomains.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::dashboard {
namespace {

// Starts inverted, so the first finite value replaces both ends; the ends mean nothing while any
// is false.
struct Extent {
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    bool any = false;
};

Extent extentOf(std::span<const double> values) {
    Extent extent;
    for (double value : values) {
        if (!std::isfinite(value)) continue;
        extent.lowest = std::min(extent.lowest, value);
        extent.highest = std::max(extent.highest, value);
        extent.any = true;
    }
    return extent;
}

}  // namespace

std::optional<ValueRange> temperatureChartDomain(std::span<const double> temperatures,
                                                 double threshold) {
    const Extent extent = extentOf(temperatures);
    if (!extent.any) return std::nullopt;
    const double top =
        std::isfinite(threshold) ? std::max(extent.highest, threshold) : extent.highest;
    // Readings of 30 to 35 with a threshold of 40 give 28 to 42.
    return ValueRange{extent.lowest - 2, top + 2};
}

ValueRange healthTrendDomain(std::span<const double> values) {
    constexpr double kTop = 100.5;
    const Extent extent = extentOf(values);
    const double lower = extent.any ? extent.lowest - 2 : 78;
    // No values give 78 to 100.5; a lowest of 103 and a highest of 104 give 101 to 104.5.
    if (lower < kTop) return {lower, kTop};
    return {lower, extent.highest + 0.5};
}

}  // namespace tw::dashboard
