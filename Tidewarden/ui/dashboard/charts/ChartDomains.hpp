#pragma once

// The vertical scales of the history and health charts, chosen from their data.

#include <optional>
#include <span>

#include "Tidewarden/ui/dashboard/charts/ChartScale.hpp"

namespace tw::dashboard {

// The temperature chart's scale: 2 °C below the lowest reading to 2 °C above the higher of the
// highest reading and `threshold`. Readings (and a threshold) that are not finite are skipped;
// none left gives no scale.
std::optional<ValueRange> temperatureChartDomain(std::span<const double> temperatures,
                                                 double threshold);

// The health trend's scale: 2 below the lowest plotted value (78 without values) to 100.5, so
// health above 100 is drawn above the top. Only when every value lies above 100.5, where the
// fixed top would leave all of them outside the scale, the top becomes the highest value + 0.5.
// Values that are not finite are skipped.
ValueRange healthTrendDomain(std::span<const double> values);

}  // namespace tw::dashboard
