#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/history/Recommendations.hpp"

namespace tw::core {
namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86'400;

BatterySample usage(double t, std::int64_t percent, bool plugged, bool charging, double temperature = 30) {
    BatterySample s;
    s.timestamp = dateFromUnixSeconds(t);
    s.percent = percent;
    s.isPluggedIn = plugged;
    s.isCharging = charging;
    s.temperatureC = temperature;
    return s;
}

TEST(UsageStatsTest, EmptyAndSingleSample) {
    EXPECT_EQ(UsageStats({}, 80), UsageStats::empty());
    EXPECT_EQ(UsageStats::empty(), (UsageStats{}));

    const UsageStats plugged({usage(0, 80, true, true, 36)}, 80);
    EXPECT_EQ(plugged.days, 0);
    EXPECT_EQ(plugged.pluggedShare, 1);
    EXPECT_EQ(plugged.topUpsPerDay, 0);
    EXPECT_EQ(plugged.maxChargingTemperatureC, 36);
    EXPECT_EQ(UsageStats({usage(0, 80, false, false)}, 80).pluggedShare, 0);
}

TEST(UsageStatsTest, SharesTemperaturesAndSpan) {
    const UsageStats stats({usage(0, 50, true, false, 41), usage(kHour, 51, true, true, 33),
                            usage(2 * kHour, 60, true, true, 34.5), usage(1.5 * kDay, 60, false, false, 20)},
                           80);
    EXPECT_DOUBLE_EQ(stats.days, 1.5);
    EXPECT_DOUBLE_EQ(stats.pluggedShare, 0.75);
    EXPECT_EQ(stats.maxChargingTemperatureC, 34.5);  // 41 °C was not while charging
    EXPECT_EQ(UsageStats({usage(0, 50, true, false, 41)}, 80).maxChargingTemperatureC, std::nullopt);
}

struct TopUpCase {
    const char* name;
    bool previousCharging;
    std::int64_t percent;
    bool plugged;
    int topUps;
};

class TopUpTest : public ::testing::TestWithParam<TopUpCase> {};

TEST_P(TopUpTest, ChargingThatRestartsNearTheLimitIsATopUp) {
    const auto& p = GetParam();
    const UsageStats stats(
        {usage(0, p.percent, true, p.previousCharging), usage(30, p.percent, p.plugged, true)}, 80);
    EXPECT_DOUBLE_EQ(stats.topUpsPerDay, p.topUps);
}

INSTANTIATE_TEST_SUITE_P(Pairs, TopUpTest,
                         ::testing::Values(TopUpCase{"threeBelowTheLimit", false, 77, true, 1},
                                           TopUpCase{"fourBelowTheLimit", false, 76, true, 0},
                                           TopUpCase{"alreadyCharging", true, 79, true, 0},
                                           TopUpCase{"notPluggedIn", false, 79, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsageStatsTest, TopUpsOfLessThanADayCountAsADay) {
    std::vector<BatterySample> samples;
    for (int i = 0; i < 3; ++i) {  // three top-ups within 12 hours
        samples.push_back(usage(i * 4 * kHour, 78, true, false));
        samples.push_back(usage(i * 4 * kHour + 30, 78, true, true));
    }
    samples.push_back(usage(12 * kHour, 80, true, false));
    const UsageStats stats(samples, 80);
    EXPECT_DOUBLE_EQ(stats.days, 0.5);
    EXPECT_DOUBLE_EQ(stats.topUpsPerDay, 3);
}

// --- recommendations ---

const Date kNow = dateFromUnixSeconds(1'750'000'000);

BatterySnapshot snapshot(int percent, bool plugged, bool charging, double temperature = 30, int cycles = 10) {
    BatterySnapshot s;
    s.timestamp = kNow;
    s.percent = percent;
    s.isPluggedIn = plugged;
    s.isCharging = charging;
    s.temperatureC = temperature;
    s.cycleCount = cycles;
    return s;
}

UsageStats stats(double days, double pluggedShare = 0.5, double topUps = 0,
                 std::optional<double> hottestCharge = std::nullopt) {
    UsageStats s;
    s.days = days;
    s.pluggedShare = pluggedShare;
    s.topUpsPerDay = topUps;
    s.maxChargingTemperatureC = hottestCharge;
    return s;
}

struct RecommendationCase {
    const char* name;
    std::optional<BatterySnapshot> snapshot;
    std::function<void(ChargeSettings&)> settings;
    UsageStats stats;
    std::map<Recommendation, Date> hidden;
    std::vector<Recommendation> expected;
};

const auto kDefaults = [](ChargeSettings&) {};
const auto limit = [](int value) { return [value](ChargeSettings& s) { s.chargeLimit = value; }; };
const auto calibratedDaysAgo = [](double days) {
    return [days](ChargeSettings& s) { s.lastCalibrationDate = addSeconds(kNow, -days * kDay); };
};

using R = Recommendation;

class RecommendationsTest : public ::testing::TestWithParam<RecommendationCase> {};

TEST_P(RecommendationsTest, Evaluate) {
    const auto& p = GetParam();
    ChargeSettings settings;
    p.settings(settings);
    EXPECT_EQ(Recommendations::evaluate(p.snapshot, settings, p.stats, p.hidden, kNow), p.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RecommendationsTest,
    ::testing::Values(
        RecommendationCase{"nothing", std::nullopt, kDefaults, UsageStats::empty(), {}, {}},
        RecommendationCase{"hotChargingLately", std::nullopt, kDefaults, stats(0, 0.5, 0, 35.0), {}, {R::heatProtection}},
        RecommendationCase{"hotChargingNow", snapshot(60, true, true, 35.0), kDefaults, stats(0), {}, {R::heatProtection}},
        RecommendationCase{"hotButNotCharging", snapshot(60, true, false, 40.0), kDefaults, stats(0, 0.5, 0, 34.9), {}, {}},
        RecommendationCase{"heatGuardAlreadyOn", snapshot(60, true, true, 40.0),
                           [](ChargeSettings& s) { s.heatProtectionEnabled = true; }, stats(0, 0.5, 0, 40.0), {}, {}},
        RecommendationCase{"pluggedInMostlyWithoutALimit", std::nullopt, limit(100), stats(1, 0.7), {}, {R::chargeLimit}},
        RecommendationCase{"pluggedInLessWithoutALimit", std::nullopt, limit(100), stats(1, 0.69), {}, {}},
        RecommendationCase{"storedLimitAbove100", std::nullopt, limit(150), stats(2, 0.9), {}, {R::chargeLimit}},
        // Less than a day of history: no limit advice, and nothing else about the limit either.
        RecommendationCase{"lessThanADayWithoutALimit", snapshot(100, true, false), limit(100), stats(0.99, 1.0, 10), {}, {}},
        RecommendationCase{"aboveTheLimitByTheMargin", snapshot(85, true, false), limit(80), stats(0), {}, {R::automaticDischarge}},
        RecommendationCase{"aboveTheLimitByLess", snapshot(84, true, false), limit(80), stats(0), {}, {}},
        RecommendationCase{"aboveTheLimitUnplugged", snapshot(95, false, false), limit(80), stats(0), {}, {}},
        RecommendationCase{"tooLowLimitIsClamped", snapshot(25, true, false), limit(15), stats(0), {}, {R::automaticDischarge}},
        RecommendationCase{"dischargeAlreadyOn", snapshot(95, true, false),
                           [](ChargeSettings& s) { s.automaticDischarge = true; }, stats(0), {}, {}},
        RecommendationCase{"manyTopUps", std::nullopt, limit(80), stats(1, 0.9, 6), {}, {R::sailing}},
        RecommendationCase{"fewerTopUps", std::nullopt, limit(80), stats(1, 0.9, 5.99), {}, {}},
        RecommendationCase{"manyTopUpsWithDriftOn", std::nullopt, [](ChargeSettings& s) { s.sailingEnabled = true; },
                           stats(1, 0.9, 6), {}, {}},
        RecommendationCase{"manyTopUpsInLessThanADay", std::nullopt, limit(80), stats(0.9, 0.9, 8), {}, {}},
        RecommendationCase{"limitAdviceExcludesTheFinerOnes", snapshot(100, true, true), limit(100),
                           stats(3, 0.95, 9), {}, {R::chargeLimit}},
        RecommendationCase{"fiftyCyclesNeverCalibrated", snapshot(60, false, false, 30, 50), kDefaults, stats(1), {}, {R::calibration}},
        RecommendationCase{"fortyNineCycles", snapshot(60, false, false, 30, 49), kDefaults, stats(1), {}, {}},
        RecommendationCase{"fiftyCyclesLessThanADay", snapshot(60, false, false, 30, 500), kDefaults, stats(0.5), {}, {}},
        RecommendationCase{"calibratedNinetyDaysAgo", std::nullopt, calibratedDaysAgo(90), stats(0), {}, {R::calibration}},
        RecommendationCase{"calibratedEightyNineDaysAgo", snapshot(60, false, false, 30, 900), calibratedDaysAgo(89), stats(5), {}, {}},
        RecommendationCase{"hiddenUntilLater", std::nullopt, calibratedDaysAgo(100), stats(0),
                           {{R::calibration, addSeconds(kNow, 1)}}, {}},
        RecommendationCase{"hiddenUntilNow", std::nullopt, calibratedDaysAgo(100), stats(0),
                           {{R::calibration, kNow}, {R::sailing, addSeconds(kNow, 100)}}, {R::calibration}},
        RecommendationCase{"allInCaseOrder", snapshot(90, true, true, 36, 60), limit(80), stats(2, 0.9, 7),
                           {}, {R::heatProtection, R::automaticDischarge, R::sailing, R::calibration}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecommendationTest, RawValuesAreTheCaseNames) {
    const std::vector<std::string> names = {"heatProtection", "chargeLimit", "automaticDischarge", "sailing",
                                            "calibration"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Recommendation r = kAllRecommendations[i];
        EXPECT_EQ(rawValue(r), names[i]);
        EXPECT_EQ(recommendationFromRaw(names[i]), r);
        EXPECT_EQ(nlohmann::json(r), names[i]);
        EXPECT_EQ(nlohmann::json(names[i]).get<Recommendation>(), r);
    }
    EXPECT_EQ(recommendationFromRaw("drift"), std::nullopt);
    EXPECT_EQ(recommendationFromRaw("Calibration"), std::nullopt);
    EXPECT_THROW(nlohmann::json("drift").get<Recommendation>(), DecodingError);
    EXPECT_THROW(nlohmann::json(1).get<Recommendation>(), DecodingError);
}

}  // namespace
}  // namespace tw::core
