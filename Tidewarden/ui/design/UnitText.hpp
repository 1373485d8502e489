#pragma once

// A figure and its unit belong on one line: "34.5 °C" must not end one line with "34.5" and
// start the next with "°C". Every view that wraps text lays it out through this.

#include <QString>

namespace tw::design {

// `text` with each space between a number and the unit after it ("34.5 °C", "12 W", "80 %",
// "412.6 hours", the "1h 5m" of a duration) made non-breaking, so line breaking keeps them
// together; everything else is left as it is. What the text says does not change, and every
// character keeps its position, so a line laid out from the result is the same stretch of `text`.
QString keepUnitsWithValues(const QString& text);

}  // namespace tw::design
