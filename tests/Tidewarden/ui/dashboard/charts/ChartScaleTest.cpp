/*
 * Checks the arithmetic that places values on a chart: mapping a value to a coordinate, choosing
 * round tick values, and deriving a range from data. The cases concentrate on input that could
 * break a division or a loop, such as ranges without span, reversed ends, NaN and infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Tidewarden/ui/dashboard/charts/ChartScale.hpp"

namespace tw::dashboard {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MapLinear, PlacesEndsAndMiddleAndFlipsForScreenY) {
    const ValueRange domain{0, 100};
    EXPECT_DOUBLE_EQ(mapLinear(0, domain, 200, 0), 200);
    EXPECT_DOUBLE_EQ(mapLinear(100, domain, 200, 0), 0);
    // The target runs from 200 down to 0, as screen y grows downward: a quarter of the way is 200
    // - 50 = 150.
    EXPECT_DOUBLE_EQ(mapLinear(25, domain, 200, 0), 150);
    EXPECT_DOUBLE_EQ(mapLinear(-10, {-20, 20}, 0, 40), 10);
}

// The usual formula would divide by a span of zero here; the middle of the target, (0 + 100) / 2 =
// 50, is expected instead.
TEST(MapLinear, DomainWithoutSpanMapsToTheMiddle) {
    EXPECT_DOUBLE_EQ(mapLinear(5, {5, 5}, 0, 100), 50);
    EXPECT_TRUE(std::isfinite(mapLinear(0, {0, 0}, 10, 30)));
}

struct TicksCase {
    ValueRange range;
    // A wish and not a limit: 0 to 0.3 with a count of 3 gives four ticks.
    int count;
    std::vector<double> expected;
};

class NiceTicks : public ::testing::TestWithParam<TicksCase> {};

TEST_P(NiceTicks, AreRoundMultiplesInsideTheRange) {
    const auto& c = GetParam();
    const auto ticks = niceTicks(c.range, c.count);
    // Ends the test on a wrong size, as the loop indexes both lists.
    ASSERT_EQ(ticks.size(), c.expected.size());
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        // Multiples of a step such as 0.1 are not exact in binary, hence the tolerance.
        EXPECT_NEAR(ticks[i], c.expected[i], 1e-9) << "tick " << i;
        // -0.0 equals 0, so the comparison above cannot notice it.
        EXPECT_FALSE(std::signbit(ticks[i]) && ticks[i] == 0) << "a tick reads -0";
    }
}

// Ticks are multiples of the step, not the ends of the range: 18 to 47 with steps of 10 gives 20,
// 30 and 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, NiceTicks,
    ::testing::Values(
        // Three on the small charts.
        TicksCase{{0, 100}, 3, {0, 50, 100}}, TicksCase{{0, 12}, 3, {0, 5, 10}},
        TicksCase{{18, 47}, 3, {20, 30, 40}}, TicksCase{{0, 1}, 3, {0, 0.5, 1}},
        TicksCase{{0, 0.3}, 3, {0, 0.1, 0.2, 0.3}},
        // Negatives, and a range across zero includes zero exactly.
        TicksCase{{-6, 14}, 3, {-5, 0, 5, 10}}, TicksCase{{-0.3, 0.3}, 3, {-0.2, 0, 0.2}},
        TicksCase{{-45, -5}, 3, {-40, -30, -20, -10}},
        // Equal ends: the one value; reversed ends read as the same range.
        TicksCase{{7, 7}, 3, {7}}, TicksCase{{100, 0}, 3, {0, 50, 100}},
        // More ticks wanted on the history charts.
        TicksCase{{0, 25}, 5, {0, 5, 10, 15, 20, 25}},
        // Ends that are not numbers give no ticks rather than an endless loop.
        TicksCase{{0, kNaN}, 3, {}}, TicksCase{{-kInf, 1}, 3, {}}));

TEST(AutomaticDomain, IncludesZeroAndEndsOnWholeSteps) {
    const std::vector<double> watts = {4.2, 11.8, 23.4};
    // Zero joins the data and the ends move outward to whole steps: with steps of 5, 23.4 goes up
    // to 25. Below, -12.6 goes down to -15 while zero forms the top.
    EXPECT_EQ(automaticDomain(watts, 5), (ValueRange{0, 25}));
    const std::vector<double> discharge = {-3.3, -12.6};
    EXPECT_EQ(automaticDomain(discharge, 3), (ValueRange{-15, 0}));
    const std::vector<double> both = {-3.3, 8.1};
    EXPECT_EQ(automaticDomain(both, 3), (ValueRange{-5, 10}));
}

TEST(AutomaticDomain, EqualValuesAndNoValuesStillHaveSpan) {
    const std::vector<double> zeros = {0, 0, 0};
    const ValueRange flat = automaticDomain(zeros, 3);
    EXPECT_EQ(flat, (ValueRange{0, 1}));
    EXPECT_EQ(automaticDomain({}, 3), (ValueRange{0, 1}));
    const std::vector<double> fives = {5, 5};
    const ValueRange five = automaticDomain(fives, 3);
    // For equal values other than zero only the bounds are held: zero and the value lie inside,
    // and the span is positive.
    EXPECT_LE(five.lower, 0);
    EXPECT_GE(five.upper, 5);
    EXPECT_GT(five.span(), 0);
}

TEST(AutomaticDomain, SkipsValuesThatAreNotFinite) {
    const std::vector<double> values = {kNaN, 3, kInf, -kInf, 8};
    // One infinite value would otherwise stretch the range without end; only 3 and 8 count,
    // together with zero.
    EXPECT_EQ(automaticDomain(values, 3), (ValueRange{0, 8}));
    const std::vector<double> none = {kNaN, kInf};
    EXPECT_EQ(automaticDomain(none, 3), (ValueRange{0, 1}));
}

}  // namespace
}  // namespace tw::dashboard
