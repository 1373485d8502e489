/*
 * Checks how the vertical ranges of the temperature and health charts follow from their data. Both
 * put the low end 2 below the lowest usable value and skip NaN; they differ in how the top is
 * chosen and in what happens without data.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "Tidewarden/ui/dashboard/charts/ChartDomains.hpp"

namespace tw::dashboard {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TemperatureChartDomain, MarginsAroundReadingsAndThreshold) {
    const std::vector<double> mild = {28, 29.5, 31};
    // The low end is 28 - 2 = 26. The top is 2 above the larger of the highest reading and the
    // threshold: 35 + 2 = 37.
    EXPECT_EQ(temperatureChartDomain(mild, 35), (ValueRange{26, 37}));
    // Every reading above the threshold: the rule at 35 lies below the scale.
    const std::vector<double> hot = {40, 42, 44};
    EXPECT_EQ(temperatureChartDomain(hot, 35), (ValueRange{38, 46}));
}

TEST(TemperatureChartDomain, SkipsUnknownReadings) {
    const std::vector<double> some = {kNaN, 30, kNaN, 32};
    // A threshold of NaN is left out too, so the top is 32 + 2 = 34.
    EXPECT_EQ(temperatureChartDomain(some, kNaN), (ValueRange{28, 34}));
    const std::vector<double> none = {kNaN, kNaN};
    // A threshold alone gives no range.
    EXPECT_EQ(temperatureChartDomain(none, 35), std::nullopt);
}

struct HealthCase {
    const char* name;
    std::vector<double> values;
    ValueRange expected;
};

// The top moves only when even the lowest value exceeds 100.5; it is then the highest value plus
// 0.5. For 101.5 and 103 that gives 99.5 to 103.5, while a lowest value of exactly 100.5 keeps the
// fixed top.
TEST(HealthTrendDomain, LowEndFollowsTheDataTopStaysAt100Point5) {
    const HealthCase cases[] = {
        {"macOS figure lower than the battery's", {92, 91.5, 85, 92.4}, {83, 100.5}},
        {"one value above 100 keeps the top", {99, 101.2}, {97, 100.5}},
        {"lowest at 102.5 would close the range", {102.5, 104}, {100.5, 104.5}},
        {"all above 102.5: top follows the highest", {103, 104.2}, {101, 104.7}},
        // Between 100.5 and 102.5 the low end stays below 100.5, but a top of 100.5 would leave
        // every value above the scale.
        {"all above 100.5, lowest below 102.5", {101.5, 103}, {99.5, 103.5}},
        {"one value just above the top", {100.6}, {98.6, 101.1}},
        {"lowest exactly at the top keeps it", {100.5, 103}, {98.5, 100.5}},
        {"no values", {}, {78, 100.5}},
        {"values that are not numbers are skipped", {kNaN, 90}, {88, 100.5}},
    };
    for (const auto& c : cases) {
        const ValueRange domain = healthTrendDomain(c.values);
        EXPECT_DOUBLE_EQ(domain.lower, c.expected.lower) << c.name;
        EXPECT_DOUBLE_EQ(domain.upper, c.expected.upper) << c.name;
        // The range must keep a positive span in every case, the empty one included.
        EXPECT_LT(domain.lower, domain.upper) << c.name;
    }
}

}  // namespace
}  // namespace tw::dashboard
