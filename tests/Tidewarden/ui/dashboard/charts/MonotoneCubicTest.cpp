#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Tidewarden/ui/dashboard/charts/MonotoneCubic.hpp"

namespace tw::dashboard {
namespace {

// Samples every piece finely and checks that it stays inside the band of its two end values:
// the property that keeps 0 % and 100 % on a 0…100 scale.
void expectNoOvershoot(const std::vector<ChartPoint>& points) {
    const auto segments = monotoneCubic(points);
    ASSERT_EQ(segments.size(), points.size() - 1);
    for (std::size_t k = 0; k < segments.size(); ++k) {
        const double low = std::min(points[k].y, points[k + 1].y);
        const double high = std::max(points[k].y, points[k + 1].y);
        EXPECT_EQ(segments[k].from, points[k]);
        EXPECT_EQ(segments[k].to, points[k + 1]);
        double previousX = points[k].x;
        for (int i = 0; i <= 200; ++i) {
            const ChartPoint p = segments[k].at(i / 200.0);
            EXPECT_GE(p.y, low - 1e-9) << "piece " << k << " at " << i;
            EXPECT_LE(p.y, high + 1e-9) << "piece " << k << " at " << i;
            EXPECT_GE(p.x, previousX - 1e-9) << "the curve runs backwards in time";
            previousX = p.x;
        }
    }
}

TEST(MonotoneCubic, StaysInsideEachBand) {
    // A charge to 100, a hold, a drain to 0 and back: the shapes a level chart shows.
    expectNoOvershoot(
        {{0, 20}, {10, 60}, {20, 100}, {30, 100}, {40, 100}, {50, 40}, {60, 0}, {70, 0}, {80, 55}});
    // A single step, uneven spacing and a spike.
    expectNoOvershoot({{0, 0}, {1, 0}, {2, 100}, {3, 100}});
    expectNoOvershoot({{0, 10}, {0.5, 11}, {30, 90}, {31, 12}, {90, 13}});
    // Steep then shallow, where a plain cubic spline overshoots.
    expectNoOvershoot({{0, 0}, {1, 0.1}, {2, 99}, {3, 100}, {4, 100}});
}

TEST(MonotoneCubic, FlatStretchStaysFlatAndExtremaHaveFlatTangents) {
    const std::vector<ChartPoint> points = {{0, 5}, {1, 9}, {2, 9}, {3, 2}};
    const auto tangents = monotoneTangents(points);
    EXPECT_DOUBLE_EQ(tangents[1], 0);
    EXPECT_DOUBLE_EQ(tangents[2], 0);
    const auto segments = monotoneCubic(points);
    EXPECT_DOUBLE_EQ(segments[1].control1.y, 9);
    EXPECT_DOUBLE_EQ(segments[1].control2.y, 9);
}

TEST(MonotoneCubic, IsSmoothWhereTheDataKeepsItsDirection) {
    // Unlike straight segments, the curve passes through a rising point with one tangent.
    const std::vector<ChartPoint> points = {{0, 0}, {1, 1}, {2, 4}};
    const auto segments = monotoneCubic(points);
    const double slopeIn =
        (segments[0].to.y - segments[0].control2.y) / (segments[0].to.x - segments[0].control2.x);
    const double slopeOut = (segments[1].control1.y - segments[1].from.y) /
                            (segments[1].control1.x - segments[1].from.x);
    EXPECT_DOUBLE_EQ(slopeIn, slopeOut);
    EXPECT_GT(slopeIn, 1);
    EXPECT_LT(slopeIn, 3);
}

TEST(MonotoneCubic, FewPointsAndEqualTimesNeverFail) {
    EXPECT_TRUE(monotoneCubic(std::vector<ChartPoint>{}).empty());
    EXPECT_TRUE(monotoneCubic(std::vector<ChartPoint>{{1, 1}}).empty());
    // Two readings with the same time: a vertical step drawn straight, neighbours unharmed.
    const std::vector<ChartPoint> points = {{0, 10}, {1, 20}, {1, 60}, {2, 70}};
    const auto segments = monotoneCubic(points);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[1].control1, (ChartPoint{1, 20}));
    EXPECT_EQ(segments[1].control2, (ChartPoint{1, 60}));
    expectNoOvershoot(points);
}

TEST(StraightSegments, ControlPointsLieOnTheChord) {
    const auto segments = straightSegments(std::vector<ChartPoint>{{0, 0}, {3, 9}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_DOUBLE_EQ(segments[0].at(0.5).y, 4.5);
    EXPECT_EQ(segments[0].control1, (ChartPoint{1, 3}));
}

}  // namespace
}  // namespace tw::dashboard
