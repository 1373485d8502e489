/*
 * Checks the text and small measures drawn on the charts: axis labels, numbers, tick texts, dash
 * patterns and point sizes. The cases hold the rounding rules and make sure that NaN, negative
 * zero and huge values still give readable text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <tuple>

#include "Tidewarden/ui/dashboard/charts/ChartText.hpp"

namespace tw::dashboard {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct LabelCase {
    double value;
    const char* unit;
    const char* expected;
};

// The value becomes a whole number before it is printed, so -0.5 reads "0" without a minus sign.
// NaN reads as 0, and values too large for 64 bits stop at the nearest end.
TEST(ChartAxisLabel, CutsTowardZeroAndAddsTheUnit) {
    const LabelCase cases[] = {
        {7.9, "°", "7°"},
        {-0.5, " W", "0 W"},
        {-7.9, " W", "-7 W"},
        {kNaN, " W", "0 W"},
        {12.5, " W", "12 W"},
        {1e300, " W", "9223372036854775807 W"},
        {-1e300, "°", "-9223372036854775808°"},
        {kInf, " W", "9223372036854775807 W"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chartAxisLabel(c.value, QString::fromUtf8(c.unit)), QString::fromUtf8(c.expected))
            << c.value;
    }
}

TEST(WholeAxisValue, HoldsValuesBeyondTheRangeAtItsEnds) {
    // As a double this literal rounds up to 2^63, one past the largest 64-bit integer. Converting
    // it directly would be undefined behaviour, so the limit has to be applied before the
    // conversion.
    EXPECT_EQ(wholeAxisValue(9223372036854775807.0), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(wholeAxisValue(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(wholeAxisValue(-1e19), std::numeric_limits<std::int64_t>::min());
    // The largest double below 2^63 converts as it is.
    EXPECT_EQ(wholeAxisValue(9223372036854774784.0), 9223372036854774784LL);
}

// The size is judged before rounding: 9.96 is below 10 and keeps its decimal, giving "10.0", while
// 10.4 gives "10". Whole numbers have no decimal.
TEST(ChartNumberText, OneDecimalOnlyForSmallFractions) {
    const std::pair<double, const char*> cases[] = {
        {2.5, "2.5"}, {3, "3"},       {12.4, "12"}, {-0.5, "-0.5"}, {0.25, "0.2"},
        {10.4, "10"}, {9.96, "10.0"}, {-0.0, "0"},  {kNaN, "0"},    {-12.0, "-12"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(chartNumberText(value), QString::fromLatin1(expected)) << value;
    }
}

// A step of 0.5 needs one decimal, so even 100 reads "100.0" beside "99.5"; a step of 0.25 needs
// two. A step of 0 adds none.
TEST(TickText, DecimalsFollowTheStepSoNeighboursDiffer) {
    const std::tuple<double, double, const char*> cases[] = {
        {100, 0.5, "100.0"},  {99.5, 0.5, "99.5"}, {40, 10, "40"},
        {0.25, 0.25, "0.25"}, {0.2, 0.1, "0.2"},   {-5, 5, "-5"},
        {-0.0, 1, "0"},       {kNaN, 1, "0"},      {3, 0, "3"},
    };
    for (const auto& [value, step, expected] : cases) {
        EXPECT_EQ(tickText(value, step).toStdString(), expected) << value << " by " << step;
    }
}

TEST(ChartGeometry, DashesInPenWidthsAndPointMarksByArea) {
    EXPECT_EQ(dashInPenWidths(4, 4, 1), (QVector<qreal>{4, 4}));
    // QPen counts dashes in pen widths, so lengths in pixels are divided by the width; multiplying
    // by 1.5 must give 4 and 3 back.
    const auto dashed = dashInPenWidths(4, 3, 1.5);
    EXPECT_DOUBLE_EQ(dashed[0] * 1.5, 4);
    EXPECT_DOUBLE_EQ(dashed[1] * 1.5, 3);
    // The argument is an area, so the diameter is 2 * sqrt(18 / pi), about 4.787.
    EXPECT_NEAR(pointMarkDiameter(18), 4.787, 0.001);
    EXPECT_EQ(pointMarkDiameter(0), 0);
    EXPECT_EQ(pointMarkDiameter(kNaN), 0);
}

}  // namespace
}  // namespace tw::dashboard
