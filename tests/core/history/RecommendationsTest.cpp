/*
 * Checks how battery readings are reduced to usage figures, and how those figures, the current
 * reading, the settings and the dismissals turn into recommendations. The two stages are tested
 * apart: the first builds UsageStats from samples, the second fills them in by hand, so that
 * values right at a threshold can be given exactly. Time enters the rules only through a fixed
 * "now", which keeps the results independent of the clock. The last test ties each recommendation
 * to its stored name, in text and in JSON.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/history/Recommendations.hpp"
#include "platform/Error.hpp"

namespace tw::core {
namespace {

constexpr double kHour = 3600;
constexpr double kDay = 86'400;

// Sets only the fields the usage figures are tested on and leaves the rest at their defaults. t is
// in seconds, and since the tests start at 0 it also reads as the time elapsed.
BatterySample usage(double t, std::int64_t percent, bool plugged, bool charging,
                    double temperature = 30) {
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

    // A single reading spans no time, so days is 0. The rate must still come out as 0 rather than
    // as a division by zero, and the plugged-in share can only be 1 or 0.
    const UsageStats plugged({usage(0, 80, true, true, 36)}, 80);
    EXPECT_EQ(plugged.days, 0);
    EXPECT_EQ(plugged.pluggedShare, 1);
    EXPECT_EQ(plugged.topUpsPerDay, 0);
    EXPECT_EQ(plugged.maxChargingTemperatureC, 36);
    EXPECT_EQ(UsageStats({usage(0, 80, false, false)}, 80).pluggedShare, 0);
}

TEST(UsageStatsTest, SharesTemperaturesAndSpan) {
    // The span runs from the first reading to the last, 1.5 days. The share counts readings, not
    // hours: three of four are plugged in, giving 0.75, although they cover only the first two
    // hours.
    const UsageStats stats(
        {usage(0, 50, true, false, 41), usage(kHour, 51, true, true, 33),
         usage(2 * kHour, 60, true, true, 34.5), usage(1.5 * kDay, 60, false, false, 20)},
        80);
    EXPECT_DOUBLE_EQ(stats.days, 1.5);
    EXPECT_DOUBLE_EQ(stats.pluggedShare, 0.75);
    EXPECT_EQ(stats.maxChargingTemperatureC, 34.5);  // 41 °C was not while charging
    // No reading was charging, so there is no hottest charge at all, which is different from a
    // temperature of 0.
    EXPECT_EQ(UsageStats({usage(0, 50, true, false, 41)}, 80).maxChargingTemperatureC,
              std::nullopt);
}

// Describes two consecutive readings at the same percentage. previousCharging belongs to the
// first, which is plugged in in every case; plugged belongs to the second, which is charging in
// every case.
struct TopUpCase {
    const char* name;
    bool previousCharging;
    std::int64_t percent;
    bool plugged;
    int topUps;
};
void PrintTo(const TopUpCase& c, std::ostream* os) {
    *os << c.name;
}

class TopUpTest : public ::testing::TestWithParam<TopUpCase> {};

TEST_P(TopUpTest, ChargingThatRestartsNearTheLimitIsATopUp) {
    const auto& p = GetParam();
    // The readings lie 30 seconds apart. A span below one day counts as a whole day, so the daily
    // rate equals the number of top-ups and can be compared with 0 or 1 directly.
    const UsageStats stats(
        {usage(0, p.percent, true, p.previousCharging), usage(30, p.percent, p.plugged, true)}, 80);
    EXPECT_DOUBLE_EQ(stats.topUpsPerDay, p.topUps);
}

// With the limit at 80, a restart at 77 counts and one at 76 does not, so the band begins three
// points below the limit. The other two cases are within the band and fail on a different
// condition: charging had not stopped, or the second reading is not plugged in.
INSTANTIATE_TEST_SUITE_P(Pairs, TopUpTest,
                         ::testing::Values(TopUpCase{.name = "threeBelowTheLimit",
                                                     .previousCharging = false,
                                                     .percent = 77,
                                                     .plugged = true,
                                                     .topUps = 1},
                                           TopUpCase{.name = "fourBelowTheLimit",
                                                     .previousCharging = false,
                                                     .percent = 76,
                                                     .plugged = true,
                                                     .topUps = 0},
                                           TopUpCase{.name = "alreadyCharging",
                                                     .previousCharging = true,
                                                     .percent = 79,
                                                     .plugged = true,
                                                     .topUps = 0},
                                           TopUpCase{.name = "notPluggedIn",
                                                     .previousCharging = false,
                                                     .percent = 79,
                                                     .plugged = false,
                                                     .topUps = 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsageStatsTest, TopUpsOfLessThanADayCountAsADay) {
    std::vector<BatterySample> samples;
    for (int i = 0; i < 3; ++i) {  // three top-ups within 12 hours
        // Each round is an idle reading followed by a charging one. The idle reading also ends the
        // charging of the round before, so every round counts as a new start.
        samples.push_back(usage(i * 4 * kHour, 78, true, false));
        samples.push_back(usage(i * 4 * kHour + 30, 78, true, true));
    }
    // Stretches the span to 12 hours without adding a top-up, because it is not charging.
    samples.push_back(usage(12 * kHour, 80, true, false));
    const UsageStats stats(samples, 80);
    EXPECT_DOUBLE_EQ(stats.days, 0.5);
    // Three top-ups divided by one day, not by the half day really covered, which would give 6.
    EXPECT_DOUBLE_EQ(stats.topUpsPerDay, 3);
}

// --- recommendations ---

const Date kNow = dateFromUnixSeconds(1'750'000'000);

// The defaults keep clear of the advice a case is not about: 30 °C lies below the 35 that counts
// as hot, and 10 cycles lie below the 50 that call for a first calibration. A case names only the
// fields it needs.
struct Reading {
    int percent;
    bool plugged = false;
    bool charging = false;
    double temperature = 30;
    int cycles = 10;
};

// Stamped with kNow, the same moment that is passed to the evaluation.
BatterySnapshot snapshot(Reading r) {
    BatterySnapshot s;
    s.timestamp = kNow;
    s.percent = r.percent;
    s.isPluggedIn = r.plugged;
    s.isCharging = r.charging;
    s.temperatureC = r.temperature;
    s.cycleCount = r.cycles;
    return s;
}

// As with Reading, the defaults raise no advice: a share of 0.5 is below 0.7, there are no
// top-ups, and no charge was recorded. days has no initializer of its own, because several rules
// depend on a full day of history and each case should state it.
struct Usage {
    double days;
    double pluggedShare = 0.5;
    double topUps = 0;  // per day
    std::optional<double> hottestCharge = std::nullopt;
};

// Fills the figures in directly instead of deriving them from samples, so a case can ask for a
// share of exactly 0.69 or a span of 0.99 days.
UsageStats stats(Usage u) {
    UsageStats s;
    s.days = u.days;
    s.pluggedShare = u.pluggedShare;
    s.topUpsPerDay = u.topUps;
    s.maxChargingTemperatureC = u.hottestCharge;
    return s;
}

// One evaluation and its expected outcome. Cases use designated initializers, which must follow
// the order of these fields; whatever is left out takes its default. A case without expected
// therefore demands that no advice is given.
struct RecommendationCase {
    const char* name;
    // Left empty, there is no current reading, and the rules have to work from the settings and
    // the usage figures alone.
    std::optional<BatterySnapshot> snapshot = std::nullopt;
    // Applied to freshly made settings, so a case states only what differs from the defaults.
    std::function<void(ChargeSettings&)> settings = [](ChargeSettings&) {};  // on the defaults
    UsageStats stats;
    // The date until which each recommendation is held back. A date equal to kNow no longer hides
    // it, while one second later still does.
    std::map<Recommendation, Date> hidden = {};
    std::vector<Recommendation> expected = {};
};
void PrintTo(const RecommendationCase& c, std::ostream* os) {
    *os << c.name;
}

// The value is captured by copy, because the returned function runs long after this call has
// ended. It is stored without a range check, which is how the cases get limits such as 15 and 150
// into the settings.
const auto limit = [](int value) { return [value](ChargeSettings& s) { s.chargeLimit = value; }; };
// A negative number puts the calibration in the future, as if the clock had been set back since:
// -91 is 91 days after kNow.
const auto calibratedDaysAgo = [](double days) {
    return [days](ChargeSettings& s) { s.lastCalibrationDate = addSeconds(kNow, -days * kDay); };
};

using R = Recommendation;

class RecommendationsTest : public ::testing::TestWithParam<RecommendationCase> {};

TEST_P(RecommendationsTest, Evaluate) {
    const auto& p = GetParam();
    ChargeSettings settings;
    p.settings(settings);
    // The results are compared as a list, so their order counts as well as their content.
    EXPECT_EQ(Recommendations::evaluate(p.snapshot, settings, p.stats, p.hidden, kNow), p.expected);
}

std::vector<RecommendationCase> recommendationCases() {
    return {
        {.name = "nothing", .stats = UsageStats::empty()},
        {.name = "hotChargingLately",
         .stats = stats({.days = 0, .hottestCharge = 35.0}),
         .expected = {R::heatProtection}},
        {.name = "hotChargingNow",
         .snapshot =
             snapshot({.percent = 60, .plugged = true, .charging = true, .temperature = 35.0}),
         .stats = stats({.days = 0}),
         .expected = {R::heatProtection}},
        {.name = "hotButNotCharging",
         .snapshot = snapshot({.percent = 60, .plugged = true, .temperature = 40.0}),
         .stats = stats({.days = 0, .hottestCharge = 34.9})},
        {.name = "heatGuardAlreadyOn",
         .snapshot =
             snapshot({.percent = 60, .plugged = true, .charging = true, .temperature = 40.0}),
         .settings = [](ChargeSettings& s) { s.heatProtectionEnabled = true; },
         .stats = stats({.days = 0, .hottestCharge = 40.0})},
        {.name = "pluggedInMostlyWithoutALimit",
         .settings = limit(100),
         .stats = stats({.days = 1, .pluggedShare = 0.7}),
         .expected = {R::chargeLimit}},
        {.name = "pluggedInLessWithoutALimit",
         .settings = limit(100),
         .stats = stats({.days = 1, .pluggedShare = 0.69})},
        {.name = "storedLimitAbove100",
         .settings = limit(150),
         .stats = stats({.days = 2, .pluggedShare = 0.9}),
         .expected = {R::chargeLimit}},
        // Less than a day of history: no limit advice, and nothing else about the limit either.
        {.name = "lessThanADayWithoutALimit",
         .snapshot = snapshot({.percent = 100, .plugged = true}),
         .settings = limit(100),
         .stats = stats({.days = 0.99, .pluggedShare = 1.0, .topUps = 10})},
        {.name = "aboveTheLimitByTheMargin",
         .snapshot = snapshot({.percent = 85, .plugged = true}),
         .settings = limit(80),
         .stats = stats({.days = 0}),
         .expected = {R::automaticDischarge}},
        {.name = "aboveTheLimitByLess",
         .snapshot = snapshot({.percent = 84, .plugged = true}),
         .settings = limit(80),
         .stats = stats({.days = 0})},
        {.name = "aboveTheLimitUnplugged",
         .snapshot = snapshot({.percent = 95}),
         .settings = limit(80),
         .stats = stats({.days = 0})},
        {.name = "tooLowLimitIsClamped",
         .snapshot = snapshot({.percent = 25, .plugged = true}),
         .settings = limit(15),
         .stats = stats({.days = 0}),
         .expected = {R::automaticDischarge}},
        {.name = "dischargeAlreadyOn",
         .snapshot = snapshot({.percent = 95, .plugged = true}),
         .settings = [](ChargeSettings& s) { s.automaticDischarge = true; },
         .stats = stats({.days = 0})},
        {.name = "manyTopUps",
         .settings = limit(80),
         .stats = stats({.days = 1, .pluggedShare = 0.9, .topUps = 6}),
         .expected = {R::sailing}},
        {.name = "fewerTopUps",
         .settings = limit(80),
         .stats = stats({.days = 1, .pluggedShare = 0.9, .topUps = 5.99})},
        {.name = "manyTopUpsWithDriftOn",
         .settings = [](ChargeSettings& s) { s.sailingEnabled = true; },
         .stats = stats({.days = 1, .pluggedShare = 0.9, .topUps = 6})},
        {.name = "manyTopUpsInLessThanADay",
         .settings = limit(80),
         .stats = stats({.days = 0.9, .pluggedShare = 0.9, .topUps = 8})},
        {.name = "limitAdviceExcludesTheFinerOnes",
         .snapshot = snapshot({.percent = 100, .plugged = true, .charging = true}),
         .settings = limit(100),
         .stats = stats({.days = 3, .pluggedShare = 0.95, .topUps = 9}),
         .expected = {R::chargeLimit}},
        {.name = "fiftyCyclesNeverCalibrated",
         .snapshot = snapshot({.percent = 60, .cycles = 50}),
         .stats = stats({.days = 1}),
         .expected = {R::calibration}},
        {.name = "fortyNineCycles",
         .snapshot = snapshot({.percent = 60, .cycles = 49}),
         .stats = stats({.days = 1})},
        {.name = "fiftyCyclesLessThanADay",
         .snapshot = snapshot({.percent = 60, .cycles = 500}),
         .stats = stats({.days = 0.5})},
        {.name = "calibratedNinetyDaysAgo",
         .settings = calibratedDaysAgo(90),
         .stats = stats({.days = 0}),
         .expected = {R::calibration}},
        {.name = "calibratedEightyNineDaysAgo",
         .snapshot = snapshot({.percent = 60, .cycles = 900}),
         .settings = calibratedDaysAgo(89),
         .stats = stats({.days = 5})},
        {.name = "hiddenUntilLater",
         .settings = calibratedDaysAgo(100),
         .stats = stats({.days = 0}),
         .hidden = {{R::calibration, addSeconds(kNow, 1)}}},
        // The clock set back after a calibration or a dismissal: a step back asks for nothing
        // new, one further back than the interval is not waited out.
        {.name = "calibratedADayAheadOfTheClock",
         .settings = calibratedDaysAgo(-1),
         .stats = stats({.days = 0})},
        {.name = "calibratedMoreThanNinetyDaysAheadOfTheClock",
         .settings = calibratedDaysAgo(-91),
         .stats = stats({.days = 0}),
         .expected = {R::calibration}},
        {.name = "dismissedADayAheadOfTheClock",
         .settings = calibratedDaysAgo(100),
         .stats = stats({.days = 0}),
         .hidden = {{R::calibration, addSeconds(kNow, 31 * kDay)}}},
        {.name = "dismissedMoreThanThirtyDaysAheadOfTheClock",
         .settings = calibratedDaysAgo(100),
         .stats = stats({.days = 0}),
         .hidden = {{R::calibration, addSeconds(kNow, 61 * kDay)}},
         .expected = {R::calibration}},
        {.name = "hiddenUntilNow",
         .settings = calibratedDaysAgo(100),
         .stats = stats({.days = 0}),
         .hidden = {{R::calibration, kNow}, {R::sailing, addSeconds(kNow, 100)}},
         .expected = {R::calibration}},
        {.name = "allInCaseOrder",
         .snapshot = snapshot(
             {.percent = 90, .plugged = true, .charging = true, .temperature = 36, .cycles = 60}),
         .settings = limit(80),
         .stats = stats({.days = 2, .pluggedShare = 0.9, .topUps = 7}),
         .expected = {R::heatProtection, R::automaticDischarge, R::sailing, R::calibration}},
    };
}

// The case names become part of the test names, so each must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rules, RecommendationsTest, ::testing::ValuesIn(recommendationCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecommendationTest, RawValuesAreTheCaseNames) {
    // In the same order as kAllRecommendations, since the loop pairs the two by index. The loop
    // runs over this list, so a new recommendation is checked only once its name is added here.
    // The names are spelled out rather than derived, so renaming a value in the code shows up as a
    // change of the stored form.
    const std::vector<std::string> names = {"heatProtection", "chargeLimit", "automaticDischarge",
                                            "sailing", "calibration"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Recommendation r = kAllRecommendations[i];
        EXPECT_EQ(rawValue(r), names[i]);
        EXPECT_EQ(kRecommendationNames.parse(names[i]), r);
        // Parentheses matter here: with braces, nlohmann::json could build an array holding one
        // element instead of a string.
        EXPECT_EQ(nlohmann::json(r), names[i]);
        EXPECT_EQ(nlohmann::json(names[i]).get<Recommendation>(), r);
    }
    // Unknown text gives nullopt, and the match is case-sensitive, so "Calibration" is unknown
    // too.
    EXPECT_EQ(kRecommendationNames.parse("drift"), std::nullopt);
    EXPECT_EQ(kRecommendationNames.parse("Calibration"), std::nullopt);
    // Through JSON the same unknown name is an error rather than an empty result, and a value that
    // is not a string raises the same DecodingError.
    EXPECT_THROW(nlohmann::json("drift").get<Recommendation>(), DecodingError);
    EXPECT_THROW(nlohmann::json(1).get<Recommendation>(), DecodingError);
}

}  // namespace
}  // namespace tw::core
