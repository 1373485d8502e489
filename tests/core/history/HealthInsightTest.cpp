/*
 * Checks how a battery history is turned into an explanation of its health: the wear factors, the
 * cause of the last change and the verdict. WearFactors adds up the time between neighbouring
 * samples, while HealthInsight relates capacity steps to changes of macOS's figure and judges the
 * shares of wearing time. Hand-placed samples test the sums, and day-by-day plans in Berlin time
 * test the causes. Histories are built and judged with the same calendar, so day offsets in the
 * expectations name the same local days.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SampleBuilders.hpp"
#include "core/history/HealthInsight.hpp"

namespace tw::core {
namespace {

using test::DayPlan;

// Built on first use and then shared, so the returned reference stays valid for the whole run.
const Calendar& berlin() {
    static const Calendar calendar("Europe/Berlin");
    return calendar;
}

// Capacities are constant because these tests look at time and cycles. The default cycle count of
// 0 stands for an unknown count.
BatterySample wearSample(double unixSeconds, double temperature, std::int64_t percent, bool plugged,
                         bool charging, std::int64_t cycles = 0) {
    BatterySample s;
    s.timestamp = dateFromUnixSeconds(unixSeconds);
    s.temperatureC = temperature;
    s.percent = percent;
    s.isPluggedIn = plugged;
    s.isCharging = charging;
    s.cycleCount = cycles;
    s.maxCapacity = 4500;
    s.designCapacity = 5000;
    return s;
}

// Four pairs last 60, 60, 600 and 60 s. The third is capped at 120 s, so 300 s are recorded in
// total. Each pair's time goes to the conditions of its earlier sample, so the hot last sample
// adds nothing.
TEST(WearFactorsTest, TimeBetweenSamplesIsCappedAndJudgedByTheEarlierSample) {
    const std::vector<BatterySample> samples = {
        wearSample(0, 40.0, 95, true, true),      // warm (exactly at the threshold), charging, high
        wearSample(60, 39.9, 94, true, false),    // held below full
        wearSample(120, 30.0, 100, true, false),  // full, not held
        wearSample(720, 30.0, 50, false, false),  // 10 minutes later: only 2 count
        wearSample(780, 45.0, 99, false, true),   // the last sample judges no pair
    };
    const WearFactors f(samples, 40.0);
    EXPECT_DOUBLE_EQ(f.recordedHours, (60 + 60 + 120 + 60) / 3600.0);
    EXPECT_DOUBLE_EQ(f.warmHours, 60 / 3600.0);
    EXPECT_DOUBLE_EQ(f.warmChargingHours, 60 / 3600.0);
    // The first and third samples count, at 95 % and 100 %. The second, at 94 %, lies just below
    // the limit.
    EXPECT_DOUBLE_EQ(f.highChargeHours, (60 + 120) / 3600.0);
    // Held means plugged in, not charging and below 100 %: the first sample is charging and the
    // third is full, which leaves the second.
    EXPECT_DOUBLE_EQ(f.heldBelowFullHours, 60 / 3600.0);
}

TEST(WearFactorsTest, CyclesAddedCountsFromTheFirstKnownCycleCount) {
    const auto cycles = [](std::vector<std::int64_t> counts) {
        std::vector<BatterySample> samples;
        double t = 0;
        for (auto c : counts) samples.push_back(wearSample(t += 30, 30, 50, false, false, c));
        return WearFactors(samples, 40).cyclesAdded;
    };
    // Leading zeros are skipped, so this counts 515 - 512 = 3 and not 515.
    EXPECT_EQ(cycles({0, 0, 512, 515}), 3);
    // A count that goes down gives 0, not -3.
    EXPECT_EQ(cycles({515, 512}), 0);
    // Zeros after a known count are skipped too: 514 - 512 = 2, although the last sample reads 0.
    EXPECT_EQ(cycles({512, 0, 514, 0}), 2);
    EXPECT_EQ(cycles({0, 0}), 0);
    EXPECT_EQ(cycles({}), 0);
}

TEST(WearFactorsTest, FewerThanTwoSamplesRecordNothing) {
    EXPECT_EQ(WearFactors({}, 40), WearFactors());
    // A lone sample forms no pair, so even a hot, full, plugged-in one leaves the factors at their
    // defaults.
    EXPECT_EQ(WearFactors({wearSample(0, 50, 100, true, true, 9)}, 40), WearFactors());
}

TEST(WearFactorsTest, SharesAtTheirBoundsCount) {
    // 112.5 s is 1/32 h, so the sums are exact and the shares land exactly on 10 % and 25 %.
    std::vector<BatterySample> samples;
    // 41 samples make 40 pairs, and the 41st judges none. That gives 4/32 h warm and 10/32 h high
    // out of 40/32 h. Each gap of 112.5 s also stays under the 120 s cap, which would otherwise
    // shorten it.
    for (int i = 0; i <= 40; ++i) {
        const bool warm = i < 4;    // 4 of 40 pairs
        const bool high = i >= 30;  // 10 of 40 pairs
        samples.push_back(wearSample(i * 112.5, warm ? 41 : 30, high ? 96 : 60, false, false));
    }
    WearFactors f(samples, 41);
    EXPECT_TRUE(f.heatWearing());
    EXPECT_TRUE(f.highChargeWearing());
    // One pair less brings the shares to 3/40 = 7.5 % and 9/40 = 22.5 %, both below their bounds.
    f.warmHours -= 1.0 / 32;
    f.highChargeHours -= 1.0 / 32;
    EXPECT_FALSE(f.heatWearing());
    EXPECT_FALSE(f.highChargeWearing());
}

// Histories for the insight: one day per entry, starting 1 March 2024 in Berlin.
std::vector<BatterySample> history(const std::vector<DayPlan>& days) {
    return test::historyOfDays(berlin(), 2024, 3, 1, days);
}
Date day(int offset) {
    return test::startOfLocalDay(berlin(), 2024, 3, 1, offset);
}

// `count` days at `capacity` (design 5000) with a macOS figure.
std::vector<DayPlan> flat(int count, std::int64_t capacity, std::optional<std::int64_t> figure) {
    // Each plan holds one capacity, so every day of the run has a single sample.
    return std::vector<DayPlan>(static_cast<std::size_t>(count), DayPlan{{capacity}, figure});
}
// Joins runs of days end to end, so offsets carry on across them: in flat(3, …) + flat(7, …) the
// second run begins on day 3.
std::vector<DayPlan> operator+(std::vector<DayPlan> a, const std::vector<DayPlan>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(HealthInsightTest, NoSamplesIsNotEnoughHistory) {
    const HealthInsight insight({}, berlin(), 40);
    EXPECT_EQ(insight.cause, HealthCause::notEnoughHistory());
    EXPECT_EQ(insight.firstDay, std::nullopt);
    EXPECT_EQ(insight.factors, WearFactors());
    EXPECT_EQ(insight.macOSChange, std::nullopt);
    EXPECT_EQ(insight.verdict(), std::nullopt);
}

// The second history has five days, but three of them have capacity 0 and do not count towards the
// days needed. Their samples still add recorded time, so the factors are filled while the verdict
// stays empty.
TEST(HealthInsightTest, TwoDaysWithCapacitiesAreNotEnoughWhateverTheFactors) {
    for (const auto& days : {flat(2, 4500, 90), flat(2, 4500, 90) + flat(3, 0, 90)}) {
        auto samples = history(days);
        for (auto& s : samples) s.temperatureC = 50;  // wearing, if anything counted
        const HealthInsight insight(samples, berlin(), 40);
        EXPECT_EQ(insight.cause, HealthCause::notEnoughHistory());
        EXPECT_GT(insight.factors.recordedHours, 0);
        EXPECT_EQ(insight.verdict(), std::nullopt);
        EXPECT_EQ(insight.firstDay, day(0));
    }
}

// The expected step and change carry day offsets from the start of the history, which follow from
// the lengths of the runs before them.
struct InsightCase {
    const char* name;
    std::vector<DayPlan> days;
    HealthCause cause;
    std::optional<MacOSHealthChange> change;
};
void PrintTo(const InsightCase& c, std::ostream* os) {
    *os << c.name;
}

class HealthInsightCauseTest : public ::testing::TestWithParam<InsightCase> {};

TEST_P(HealthInsightCauseTest, ExplainsTheChange) {
    const auto& p = GetParam();
    const HealthInsight insight(history(p.days), berlin(), 40);
    // The case name is printed on failure to tell which kind of cause came out.
    EXPECT_EQ(insight.cause, p.cause) << insight.cause.caseName();
    EXPECT_EQ(insight.macOSChange, p.change);
    EXPECT_EQ(insight.firstDay, day(0));
}

// A fall of 200 is 4 % of the design capacity. Histories that expect it must keep 4800 for at
// least a second day, since a one-day dip is no step.
CapacityStep falling(int dayOffset) {
    return {day(dayOffset), 5000, 4800, 5000};
}

// A step explains a change of macOS's figure when it goes the same way and comes at most 14 days
// earlier, the same day included. Steps on day 5 with changes on days 15, 19 and 20 lie 10, 14 and
// 15 days apart, so the last falls back to gradual wear. A step later than the last change is
// reported by itself, with no macOS change.
INSTANTIATE_TEST_SUITE_P(
    Histories, HealthInsightCauseTest,
    ::testing::Values(
        InsightCase{.name = "nothingMoved",
                    .days = flat(5, 4800, 90),
                    .cause = HealthCause::unchanged(),
                    .change = std::nullopt},
        InsightCase{.name = "nothingMovedNoFigures",
                    .days = flat(3, 4800, std::nullopt),
                    .cause = HealthCause::unchanged(),
                    .change = std::nullopt},
        // The step on day 10 comes after macOS's change on day 3.
        InsightCase{.name = "stepAfterTheChange",
                    .days = flat(3, 5000, 90) + flat(7, 5000, 89) + flat(3, 4800, 89),
                    .cause = HealthCause::remeasured(falling(10)),
                    .change = std::nullopt},
        InsightCase{.name = "fallingStepTenDaysBefore",
                    .days = flat(5, 5000, 90) + flat(10, 4800, 90) + flat(2, 4800, 89),
                    .cause = HealthCause::remeasured(falling(5)),
                    .change = MacOSHealthChange{day(15), 90, 89}},
        InsightCase{.name = "fallingStepFourteenDaysBefore",
                    .days = flat(5, 5000, 90) + flat(14, 4800, 90) + flat(2, 4800, 89),
                    .cause = HealthCause::remeasured(falling(5)),
                    .change = MacOSHealthChange{day(19), 90, 89}},
        InsightCase{.name = "fallingStepFifteenDaysBefore",
                    .days = flat(5, 5000, 90) + flat(15, 4800, 90) + flat(2, 4800, 89),
                    .cause = HealthCause::gradualWear(),
                    .change = MacOSHealthChange{day(20), 90, 89}},
        InsightCase{.name = "risingStepDoesNotExplainAFall",
                    .days = flat(5, 4800, 90) + flat(5, 5000, 90) + flat(2, 5000, 89),
                    .cause = HealthCause::gradualWear(),
                    .change = MacOSHealthChange{day(10), 90, 89}},
        InsightCase{.name = "stepOnTheDayOfTheChange",
                    .days = flat(5, 5000, 90) + flat(3, 4800, 89),
                    .cause = HealthCause::remeasured(falling(5)),
                    .change = MacOSHealthChange{day(5), 90, 89}},
        InsightCase{.name = "figureMovedWithoutAStep",
                    .days = flat(4, 4800, 90) + flat(2, 4800, 89),
                    .cause = HealthCause::gradualWear(),
                    .change = MacOSHealthChange{day(4), 90, 89}},
        // A rise of macOS's figure is explained by a rising step only.
        InsightCase{.name = "risingFigureRisingStep",
                    .days = flat(4, 4800, 89) + flat(4, 5000, 90),
                    .cause = HealthCause::remeasured({day(4), 4800, 5000, 5000}),
                    .change = MacOSHealthChange{day(4), 89, 90}}),
    [](const auto& info) { return std::string(info.param.name); });

// The 14-day allowance counts calendar days. From 17 March to 1 April 2024 are 15 days in Berlin
// although, with the hour lost on 31 March, the span is an hour short of 15 × 24 hours; 18 March
// to 1 April are 14 days.
TEST(HealthInsightTest, StepLagCountsCalendarDaysAcrossTheClockChange) {
    // The step falls on the fourth day, firstDay + 3, and the parameter moves it while the change
    // of the figure stays on 1 April.
    const auto run = [](int firstDay) {
        // The second day at 4800 confirms the step.
        std::vector<DayPlan> days = flat(3, 5000, 90) + flat(1, 4800, 90) + flat(1, 4800, 90);
        // Fill up to 31 March with the new level, then macOS follows on 1 April.
        while (firstDay + static_cast<int>(days.size()) <= 31) days.push_back({{4800}, 90});
        // The next plan's date is firstDay plus the number of plans. The loop ends when that
        // reaches 32, so this plan is 1 April: from 14 March, 18 plans run through the 31st.
        days.push_back({{4800}, 89});
        days.push_back({{4800}, 89});
        return HealthInsight(test::historyOfDays(berlin(), 2024, 3, firstDay, days), berlin(), 40);
    };
    // The span is 15 × 24 - 1 = 359 hours. Cutting that down to whole days would give 14 and
    // wrongly accept the step.
    const HealthInsight fifteen = run(14);  // step on 17 March
    EXPECT_EQ(fifteen.cause, HealthCause::gradualWear());
    const HealthInsight fourteen = run(15);  // step on 18 March
    // Must stop the test on failure, because the next check dereferences the result of as.
    ASSERT_TRUE(fourteen.cause.is<HealthCause::Remeasured>());
    EXPECT_EQ(fourteen.cause.as<HealthCause::Remeasured>()->step.day,
              test::startOfLocalDay(berlin(), 2024, 3, 18));
    EXPECT_EQ(fourteen.macOSChange,
              (MacOSHealthChange{test::startOfLocalDay(berlin(), 2024, 4, 1), 90, 89}));
}

// All three are hours. Wearing is judged by the share of the recorded time, 10 % for warm and 25 %
// for high charge.
struct VerdictCase {
    const char* name;
    double recorded;
    double warm;
    double high;
    std::optional<HealthVerdict> verdict;
};
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class HealthVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(HealthVerdictTest, JudgesTheSharesOfWearingTime) {
    const auto& p = GetParam();
    // Three days with a usable capacity are the fewest that give a cause, and without one there is
    // no verdict whatever the factors.
    HealthInsight insight(history(flat(3, 4800, 90)), berlin(), 40);
    ASSERT_EQ(insight.cause, HealthCause::unchanged());
    // verdict() works from the factors as they stand when it is called, so replacing them after
    // construction sets exact shares without building samples for them.
    insight.factors = WearFactors();
    insight.factors.recordedHours = p.recorded;
    insight.factors.warmHours = p.warm;
    insight.factors.highChargeHours = p.high;
    EXPECT_EQ(insight.verdict(), p.verdict);
}

// With 10 hours recorded, 0.9 and 2.4 hours are 9 % and 24 %, just under both bounds, while 1 and
// 2.5 hours meet them exactly. With nothing recorded there is no share to judge, so the verdict is
// empty rather than good.
INSTANTIATE_TEST_SUITE_P(
    Shares, HealthVerdictTest,
    ::testing::Values(VerdictCase{.name = "good",
                                  .recorded = 10,
                                  .warm = 0.9,
                                  .high = 2.4,
                                  .verdict = HealthVerdict::good()},
                      VerdictCase{.name = "warmTenPercent",
                                  .recorded = 10,
                                  .warm = 1,
                                  .high = 0,
                                  .verdict = HealthVerdict::wearingFaster(true, false)},
                      VerdictCase{.name = "highQuarter",
                                  .recorded = 10,
                                  .warm = 0,
                                  .high = 2.5,
                                  .verdict = HealthVerdict::wearingFaster(false, true)},
                      VerdictCase{.name = "both",
                                  .recorded = 10,
                                  .warm = 5,
                                  .high = 5,
                                  .verdict = HealthVerdict::wearingFaster(true, true)},
                      VerdictCase{.name = "nothingRecorded",
                                  .recorded = 0,
                                  .warm = 0,
                                  .high = 0,
                                  .verdict = std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::core
