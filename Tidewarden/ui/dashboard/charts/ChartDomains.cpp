#include "Tidewarden/ui/dashboard/charts/ChartDomains.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::dashboard {
namespace {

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
    return ValueRange{extent.lowest - 2, top + 2};
}

ValueRange healthTrendDomain(std::span<const double> values) {
    constexpr double kTop = 100.5;
    const Extent extent = extentOf(values);
    if (!extent.any) return {78, kTop};
    const double lower = extent.lowest - 2;
    // With every value above the fixed top, that top would show none of them: a range of under
    // 2 points below all the data (lowest 101.5 gives 99.5…100.5), or an inverted one from 102.5
    // on. The top then follows the data instead.
    if (extent.lowest > kTop) return {lower, extent.highest + 0.5};
    return {lower, kTop};
}

}  // namespace tw::dashboard
