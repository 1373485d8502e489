#include "Tidewarden/ui/dashboard/charts/ChartScale.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::dashboard {

double mapLinear(double value, ValueRange domain, double from, double to) {
    const double span = domain.span();
    if (span == 0 || !std::isfinite(span)) return (from + to) / 2;
    return from + (value - domain.lower) / span * (to - from);
}

double tickStep(ValueRange range, int desiredCount) {
    const double span = std::abs(range.span());
    if (!std::isfinite(span) || span == 0) return 0;
    const double raw = span / std::max(1, desiredCount);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double error = raw / power;
    // Boundaries at the geometric means of 1, 2, 5 and 10.
    double factor = 1;
    if (error >= std::sqrt(50.0)) {
        factor = 10;
    } else if (error >= std::sqrt(10.0)) {
        factor = 5;
    } else if (error >= std::sqrt(2.0)) {
        factor = 2;
    }
    return factor * power;
}

std::vector<double> niceTicks(ValueRange range, int desiredCount) {
    if (!std::isfinite(range.lower) || !std::isfinite(range.upper)) return {};
    const double lower = std::min(range.lower, range.upper);
    const double upper = std::max(range.lower, range.upper);
    if (lower == upper) return {lower};
    const double step = tickStep({lower, upper}, desiredCount);
    // Each tick is its own multiple of the step, so rounding errors do not add up along the
    // axis; the small tolerance keeps an end that is a multiple in spite of its last digit.
    const double first = std::ceil(lower / step - 1e-9);
    const double last = std::floor(upper / step + 1e-9);
    std::vector<double> ticks;
    for (double k = first; k <= last; k += 1) {
        double tick = k * step;
        if (tick == 0) tick = 0;  // never "-0"
        ticks.push_back(tick);
    }
    return ticks;
}

ValueRange automaticDomain(std::span<const double> values, int desiredCount) {
    double lower = 0;
    double upper = 0;
    for (double value : values) {
        if (!std::isfinite(value)) continue;
        lower = std::min(lower, value);
        upper = std::max(upper, value);
    }
    if (lower == upper) upper = lower + 1;
    ValueRange domain{lower, upper};
    // Widening can change the step once, so it is done twice, as the step of the widened range
    // is what the axis will use.
    for (int pass = 0; pass < 2; ++pass) {
        const double step = tickStep(domain, desiredCount);
        if (step <= 0 || !std::isfinite(step)) break;
        domain = {std::floor(domain.lower / step) * step, std::ceil(domain.upper / step) * step};
    }
    if (domain.lower == 0) domain.lower = 0;
    return domain;
}

}  // namespace tw::dashboard
