#pragma once

// The one interpolation every smoothed line and area of the dashboard uses: a monotone cubic
// (Fritsch–Carlson). Between two neighbouring points the curve never leaves the band their two
// values span, so a battery level of 100 % is never drawn above the top of a 0…100 scale and a
// flat stretch stays flat. It is affine-invariant, so it may be computed on plot coordinates.

#include <span>
#include <vector>

namespace tw::dashboard {

struct ChartPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ChartPoint&) const = default;
};

// One cubic Bézier piece from `from` to `to`.
struct CubicSegment {
    ChartPoint from;
    ChartPoint control1;
    ChartPoint control2;
    ChartPoint to;

    ChartPoint at(double t) const;
};

// The tangent (slope) at each point. Points must be ascending by x; a step between two points
// of equal x has no slope and gets flat tangents at both ends.
std::vector<double> monotoneTangents(std::span<const ChartPoint> points);

// The pieces of the smoothed curve through `points` (ascending by x), one per neighbouring
// pair. A vertical step (equal x) becomes a straight piece.
std::vector<CubicSegment> monotoneCubic(std::span<const ChartPoint> points);

// The same pieces drawn straight: control points on the chord.
std::vector<CubicSegment> straightSegments(std::span<const ChartPoint> points);

}  // namespace tw::dashboard
