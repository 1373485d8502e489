#pragma once

// The arithmetic under every chart: value ranges, their mapping onto the plot, "nice" tick
// values and the automatic scale. No widget is involved, so each rule is testable on its own.

#include <span>
#include <vector>

namespace tw::dashboard {

struct ValueRange {
    double lower = 0;
    double upper = 1;

    double span() const { return upper - lower; }
    bool contains(double value) const { return value >= lower && value <= upper; }
    bool operator==(const ValueRange&) const = default;
};

// `value` of `domain` placed linearly between `from` (the domain's lower end) and `to` (its
// upper end). A domain without span maps everything to the middle instead of dividing by zero.
double mapLinear(double value, ValueRange domain, double from, double to);

// The distance between neighbouring ticks that splits `range` into about `desiredCount` parts:
// 1, 2 or 5 times a power of ten, whichever lies nearest on a logarithmic scale. 0 for a range
// without span or with an end that is not finite.
double tickStep(ValueRange range, int desiredCount);

// The multiples of `tickStep` inside `range`, both ends included, ascending. A range without
// span has its one value as its only tick; an end that is not finite gives no ticks.
std::vector<double> niceTicks(ValueRange range, int desiredCount);

// The scale a chart picks by itself for `values`: from the lowest to the highest, always with 0
// inside (areas fill down to it), widened outward to whole tick steps. Values that are not
// finite are skipped. Equal values (all 0 W) get a span of one step around them; no values at
// all give 0…1.
ValueRange automaticDomain(std::span<const double> values, int desiredCount);

}  // namespace tw::dashboard
