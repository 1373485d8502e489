/*
 * Turns points ascending by x into cubic Bézier pieces, one for each neighbouring pair.
 * monotoneCubic takes a slope per point from monotoneTangents, which averages the neighbouring
 * secants and then limits them, and converts the slopes into control points. straightSegments
 * yields pieces of the same form without smoothing, so both results can be drawn alike. No state
 * is kept between calls.
 */
#include "Tidewarden/ui/dashboard/charts/MonotoneCubic.hpp"

#include <cmath>

namespace tw::dashboard {

ChartPoint CubicSegment::at(double t) const {
    // The four weights add up to 1; at t = 0.5 they are 1/8, 3/8, 3/8 and 1/8.
    const double u = 1 - t;
    const double a = u * u * u;
    const double b = 3 * u * u * t;
    const double c = 3 * u * t * t;
    const double d = t * t * t;
    return {a * from.x + b * control1.x + c * control2.x + d * to.x,
            a * from.y + b * control1.y + c * control2.y + d * to.y};
}

std::vector<double> monotoneTangents(std::span<const ChartPoint> points) {
    const std::size_t n = points.size();
    std::vector<double> tangents(n, 0.0);
    if (n < 2) return tangents;

    std::vector<double> secants(n - 1, 0.0);
    std::vector<bool> vertical(n - 1, false);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double h = points[k + 1].x - points[k].x;
        if (h > 0) {
            secants[k] = (points[k + 1].y - points[k].y) / h;
        } else {
            // No division by a zero width; the flag also keeps the zero secant from being taken
            // for a slope.
            vertical[k] = true;
        }
    }

    tangents[0] = secants[0];
    tangents[n - 1] = secants[n - 2];
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double before = secants[k - 1];
        const double after = secants[k];
        // A peak, a valley or a flat neighbour: the curve must turn flat here to stay inside
        // both neighbouring bands.
        tangents[k] =
            (before * after <= 0 || vertical[k - 1] || vertical[k]) ? 0.0 : (before + after) / 2;
    }

    // Runs left to right, each interval starting from tangents the one before may have reduced.
    // Limiting only shrinks them, so an interval already done stays monotone.
    for (std::size_t k = 0; k + 1 < n; ++k) {
        if (vertical[k] || secants[k] == 0) {
            tangents[k] = 0;
            tangents[k + 1] = 0;
            continue;
        }
        // For (0,0), (1,1), (2,10) the secants are 1 and 9 and the middle tangent starts at 5. The
        // first interval has alpha 1, beta 5 and radius 26, so tau is about 0.59 and the tangents
        // become 0.59 and 2.94.
        const double alpha = tangents[k] / secants[k];
        const double beta = tangents[k + 1] / secants[k];
        const double radius = alpha * alpha + beta * beta;
        // Inside the circle of radius 3 the cubic is monotone on this interval.
        if (radius > 9) {
            const double tau = 3 / std::sqrt(radius);
            tangents[k] = tau * alpha * secants[k];
            tangents[k + 1] = tau * beta * secants[k];
        }
    }
    return tangents;
}

std::vector<CubicSegment> monotoneCubic(std::span<const ChartPoint> points) {
    std::vector<CubicSegment> segments;
    if (points.size() < 2) return segments;
    const std::vector<double> m = monotoneTangents(points);
    segments.reserve(points.size() - 1);
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const ChartPoint& p0 = points[k];
        const ChartPoint& p1 = points[k + 1];
        // A Bézier piece leaves its end at the slope towards the control point, so a third of the
        // width along the tangent reproduces m[k] exactly.
        const double third = (p1.x - p0.x) / 3;
        if (third <= 0) {
            segments.push_back({p0, p0, p1, p1});
            continue;
        }
        segments.push_back(
            {p0, {p0.x + third, p0.y + m[k] * third}, {p1.x - third, p1.y - m[k + 1] * third}, p1});
    }
    return segments;
}

std::vector<CubicSegment> straightSegments(std::span<const ChartPoint> points) {
    std::vector<CubicSegment> segments;
    // Written as k + 1 < size because size - 1 would wrap around for an empty input; fewer than
    // two points give no pieces.
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
        const ChartPoint& p0 = points[k];
        const ChartPoint& p1 = points[k + 1];
        segments.push_back({p0,
                            {p0.x + (p1.x - p0.x) / 3, p0.y + (p1.y - p0.y) / 3},
                            {p1.x - (p1.x - p0.x) / 3, p1.y - (p1.y - p0.y) / 3},
                            p1});
    }
    return segments;
}

}  // namespace tw::dashboard
