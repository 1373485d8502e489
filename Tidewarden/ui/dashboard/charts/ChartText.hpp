#pragma once

// Texts and pen geometry the charts share: value labels, and the conversions from the sizes
// charts are described in (dash lengths in points, point marks by their area) to Qt's.

#include <QString>
#include <QVector>
#include <cstdint>

namespace tw::dashboard {

// `value` cut toward zero to a whole number (7.9 → 7, −0.5 → 0); not a number reads as 0, and
// a value beyond the 64-bit range is held at the range's end rather than converted undefined.
std::int64_t wholeAxisValue(double value);

// A whole-number value label with its unit: "12 W" for 12.5 and " W", "7°" for 7.9 and "°".
QString chartAxisLabel(double value, const QString& unit);

// The label of a small chart's value axis: one decimal for a fraction below 10 in size
// (2.5, −0.5, 0.25), none otherwise (3, 12 for 12.4); not a number reads as 0.
QString chartNumberText(double value);

// A tick label with as many decimals as the distance between ticks needs (none for whole
// steps, one for 0.5, two for 0.25), so neighbouring labels never read alike.
QString tickText(double value, double step);

// Qt gives dash lengths in multiples of the pen width; charts give them in points.
QVector<qreal> dashInPenWidths(qreal onPoints, qreal offPoints, qreal penWidth);

// The diameter of a round point mark given by its area in square points (18 → about 4.8).
qreal pointMarkDiameter(qreal area);

}  // namespace tw::dashboard
