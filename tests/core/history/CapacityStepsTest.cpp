#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SampleBuilders.hpp"
#include "core/history/CapacitySteps.hpp"

namespace tw::core {
namespace {

using test::DayPlan;
using test::historyOfDays;

// Every case runs in Berlin from 28 March 2024, so the days cross the clock change of 31 March,
// and each day's first sample (00:30 local) still lies on the previous day in UTC: grouping by
// anything but the local day shows up as wrong steps or wrong step days.
const Calendar& berlin() {
    static const Calendar calendar("Europe/Berlin");
    return calendar;
}

Date day(int offset) {
    return test::startOfLocalDay(berlin(), 2024, 3, 28, offset);
}

struct ExpectedStep {
    int day;
    std::int64_t from;
    std::int64_t to;
};

struct StepCase {
    const char* name;
    std::vector<DayPlan> days;
    std::int64_t design;
    std::vector<ExpectedStep> steps = {};
};
void PrintTo(const StepCase& c, std::ostream* os) {
    *os << c.name;
}

class CapacityStepsTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(CapacityStepsTest, FindsTheDaysTheCapacityMovedToANewLevel) {
    const auto& p = GetParam();
    const auto samples = historyOfDays(berlin(), 2024, 3, 28, p.days, p.design);
    std::vector<CapacityStep> expected;
    for (const auto& e : p.steps) expected.push_back({day(e.day), e.from, e.to, p.design});
    EXPECT_EQ(CapacitySteps::detect(samples, berlin()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Histories, CapacityStepsTest,
    ::testing::Values(
        StepCase{.name = "twoDaysAreNeverAStep", .days = {{{5000}}, {{4000}}}, .design = 5000},
        StepCase{.name = "confirmedFall",
                 .days = {{{5000}}, {{4800}}, {{4800}}},
                 .design = 5000,
                 .steps = {{.day = 1, .from = 5000, .to = 4800}}},
        StepCase{.name = "oneDayDip", .days = {{{5000}}, {{4800}}, {{5000}}}, .design = 5000},
        // Exactly 1.5 % of 6000 is 90 and counts.
        StepCase{.name = "exactlyAtTheThreshold",
                 .days = {{{6000}}, {{5910}}, {{5910}}},
                 .design = 6000,
                 .steps = {{.day = 1, .from = 6000, .to = 5910}}},
        StepCase{.name = "justBelowTheThreshold",
                 .days = {{{6000}}, {{5911}}, {{5911}}},
                 .design = 6000},
        StepCase{.name = "upThenBelowTheBaseline",
                 .days = {{{5000}}, {{5100}}, {{4900}}},
                 .design = 5000},
        StepCase{.name = "risingStep",
                 .days = {{{4800}}, {{5000}}, {{5000}}},
                 .design = 5000,
                 .steps = {{.day = 1, .from = 4800, .to = 5000}}},
        // After a step the baseline restarts at the step's day.
        StepCase{
            .name = "twoSteps",
            .days = {{{5000}}, {{4800}}, {{4800}}, {{4600}}, {{4600}}},
            .design = 5000,
            .steps = {{.day = 1, .from = 5000, .to = 4800}, {.day = 3, .from = 4800, .to = 4600}}},
        StepCase{.name = "baselineOfTheThreeDaysBefore",
                 .days = {{{5000}}, {{5000}}, {{5000}}, {{5000}}, {{4800}}, {{4800}}},
                 .design = 5000,
                 .steps = {{.day = 4, .from = 5000, .to = 4800}}},
        // Days 1–3 have the lower median 5000 and day 4 is 75 below it; with day 0 in the window
        // the baseline would be 4930 and nothing would count.
        StepCase{.name = "windowNeverReachesFurtherBack",
                 .days = {{{4930}}, {{4930}}, {{5000}}, {{5000}}, {{4925}}, {{4925}}},
                 .design = 5000,
                 .steps = {{.day = 4, .from = 5000, .to = 4925}}},
        // A day is its lower median: (4800, 5000) gives 4800, where the upper one would give no
        // step.
        StepCase{.name = "lowerMedianMakesTheStep",
                 .days = {{{5000}}, {{4800, 5000}}, {{4800, 4800, 5000}}},
                 .design = 5000,
                 .steps = {{.day = 1, .from = 5000, .to = 4800}}},
        // A day of unusable readings is no day at all.
        StepCase{.name = "zeroCapacitiesAreIgnored",
                 .days = {{{5000}}, {{0}}, {{4800}}, {{4800}}},
                 .design = 5000,
                 .steps = {{.day = 2, .from = 5000, .to = 4800}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CapacityStepTest, ChangeIsAShareOfTheDesignCapacity) {
    EXPECT_DOUBLE_EQ((CapacityStep{Date{}, 5000, 4800, 5000}).changePercent(), -4.0);
    EXPECT_DOUBLE_EQ((CapacityStep{Date{}, 4800, 5000, 4000}).changePercent(), 5.0);
    EXPECT_DOUBLE_EQ((CapacityStep{Date{}, 4800, 5000, 0}).changePercent(), 0.0);
}

TEST(CapacityStepTest, LowerMedian) {
    EXPECT_EQ(CapacitySteps::lowerMedian({4800, 5000}), 4800);
    EXPECT_EQ(CapacitySteps::lowerMedian({5000, 4000, 4990}), 4990);
    EXPECT_EQ(CapacitySteps::lowerMedian({7}), 7);
}

struct HealthChangeCase {
    const char* name;
    std::vector<DayPlan> days;
    std::optional<MacOSHealthChange> expected;
};
void PrintTo(const HealthChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class MacOSHealthChangeTest : public ::testing::TestWithParam<HealthChangeCase> {};

TEST_P(MacOSHealthChangeTest, FindsTheLastChange) {
    const auto samples = historyOfDays(berlin(), 2024, 3, 28, GetParam().days);
    EXPECT_EQ(MacOSHealthChange::latest(samples, berlin()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, MacOSHealthChangeTest,
    ::testing::Values(
        HealthChangeCase{"lastOfSeveral",
                         {{{5000}, 90}, {{5000}, 90}, {{5000}, 89}, {{5000}, 89}, {{5000}, 88}},
                         MacOSHealthChange{day(4), 89, 88}},
        HealthChangeCase{"neverChanged", {{{5000}, 90}, {{5000}, 90}, {{5000}, 90}}, std::nullopt},
        HealthChangeCase{"oneDayOnly", {{{5000, 5000}, 90}}, std::nullopt},
        // Days without a figure are skipped: the change compares with the last day that had one.
        HealthChangeCase{"gapDays",
                         {{{5000}, 91}, {{5000}, std::nullopt}, {{5000}, 90}},
                         MacOSHealthChange{day(2), 91, 90}},
        // Capacities of 0 do not matter here.
        HealthChangeCase{"unusableCapacitiesStillCount",
                         {{{0}, 90}, {{0}, 89}},
                         MacOSHealthChange{day(1), 90, 89}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MacOSHealthChangeTest, ADayCountsWithItsLastFigure) {
    std::vector<BatterySample> samples = {
        test::capacitySample(test::localTime(berlin(), 2024, 3, 28, 0, 9), 5000, 5000, 90),
        test::capacitySample(test::localTime(berlin(), 2024, 3, 28, 1, 9), 5000, 5000, 91),
        test::capacitySample(test::localTime(berlin(), 2024, 3, 28, 1, 18), 5000, 5000, 89),
        test::capacitySample(test::localTime(berlin(), 2024, 3, 28, 1, 20), 5000, 5000,
                             std::nullopt),
    };
    EXPECT_EQ(MacOSHealthChange::latest(samples, berlin()), (MacOSHealthChange{day(1), 90, 89}));
    samples[2].macOSHealthPercent = 90;
    EXPECT_EQ(MacOSHealthChange::latest(samples, berlin()), std::nullopt);
}

}  // namespace
}  // namespace tw::core
