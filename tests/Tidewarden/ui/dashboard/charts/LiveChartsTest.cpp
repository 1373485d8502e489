/*
 * Checks the functions behind the live charts: the time and value range of a plot, the heat
 * warning, the power texts and the conversion of readings into lines. No widget is built. The
 * readings hang on one fixed date, so ranges and points can be compared exactly or to within
 * rounding. Missing input runs through the cases: depending on the function, an absent or NaN
 * value falls back to a default range, drops a point, gives no text or raises no alert.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Tidewarden/ui/dashboard/charts/LiveCharts.hpp"

namespace tw::dashboard {
namespace {

const Date kNow = dateFromUnixSeconds(1'773'481'260);

// One reading a second with both ends included: 10 seconds gives 11 readings, from kNow - 10 s to
// kNow. The age counts down so that the ring gets its dates oldest first.
core::TimedRing<core::SystemSample> readingsOver(double seconds) {
    core::TimedRing<core::SystemSample> ring(900);
    for (double ago = seconds; ago >= 0; ago -= 1) {
        const Date at = addSeconds(kNow, -ago);
        ring.append(core::SystemSample{at, 30.0, 10.0, 12.0, 2.0}, at);
    }
    return ring;
}

TEST(LiveChartDomain, FollowsTheReadingsBetween30SecondsAndTheWindow) {
    struct Case {
        const char* name;
        double readingsFor;  // negative: none
        double expectedSpan;
    };
    // The span is the age of the oldest reading, held between 30 s and the 60 s window passed
    // below: 10 becomes 30, 45 stays 45 and 120 is cut to 60.
    const Case cases[] = {
        {"no readings", -1, 30},
        {"readings for 10 s", 10, 30},
        {"readings for 45 s", 45, 45},
        {"readings for 2 min", 120, 60},
    };
    for (const auto& c : cases) {
        const auto ring = c.readingsFor < 0 ? core::TimedRing<core::SystemSample>(900)
                                            : readingsOver(c.readingsFor);
        const std::optional<Date> latest =
            c.readingsFor < 0 ? std::nullopt : std::optional<Date>(kNow);
        const Date now = addSeconds(kNow, 0.4);  // a moment after the newest reading
        const DateRange range = liveChartDomain(ring, latest, now, 60);
        // With readings the range ends at the newest one, not at the clock 0.4 s later. Without
        // them there is no latest date and the clock is the end.
        EXPECT_EQ(range.end, latest.value_or(now)) << c.name;
        EXPECT_NEAR(secondsBetween(range.start, range.end), c.expectedSpan, 1e-6) << c.name;
    }
}

TEST(TemperatureYDomain, AlwaysSpans20To45) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 20 to 45 is the least range shown for real readings. One outside it moves its own side to 2
    // degrees beyond itself: 48 lifts the top to 50, 19 lowers the bottom to 17. NaN is skipped,
    // so a list of nothing but NaN gives the same 18 to 47 as an empty one.
    const std::pair<std::vector<double>, ValueRange> cases[] = {
        {{31, 32.5, 33}, {20, 45}}, {{40, 48}, {20, 50}},  {{19, 30}, {17, 45}}, {{}, {18, 47}},
        {{nan}, {18, 47}},          {{nan, 31}, {20, 45}},
    };
    for (const auto& [temps, expected] : cases) EXPECT_EQ(temperatureYDomain(temps), expected);
}

TEST(HeatAlert, GuardThresholdDefaultAndPause) {
    core::ChargeSettings guardOn;
    guardOn.heatProtectionEnabled = true;
    guardOn.maxTemperatureC = 35;
    core::ChargeSettings guardOff;
    guardOff.heatProtectionEnabled = false;
    auto at = [](double t) {
        core::BatterySnapshot s;
        s.temperatureC = t;
        return std::optional<core::BatterySnapshot>(s);
    };
    const auto pause = std::optional<core::ChargeStatus>(core::ChargeStatus::heatProtection(30));
    EXPECT_TRUE(heatAlert(at(36), std::nullopt, guardOn));
    EXPECT_FALSE(heatAlert(at(34.9), std::nullopt, guardOn));
    // With the guard off its 35 degree limit does not apply: 38 is still quiet and 40 alerts.
    EXPECT_FALSE(heatAlert(at(38), std::nullopt, guardOff));
    EXPECT_TRUE(heatAlert(at(40), std::nullopt, guardOff));
    // A heat pause alerts by itself, even at 25 degrees, but it needs a battery snapshot: the next
    // line has the pause without one and stays quiet.
    EXPECT_TRUE(heatAlert(at(25), pause, guardOff));
    EXPECT_FALSE(heatAlert(std::nullopt, pause, guardOn));
    EXPECT_FALSE(heatAlert(at(std::numeric_limits<double>::quiet_NaN()), std::nullopt, guardOn));
}

TEST(PowerCurrents, LegendTexts) {
    // The sign is chosen after rounding: -0.04 becomes a plain "0.0 W", while 0.05 rounds up to
    // "+0.1 W". Unplugged, the charger reads "Off" although the flow still carries 61 W.
    const std::tuple<double, bool, const char*, const char*> cases[] = {
        {-0.04, false, "Off", "0.0 W"},
        {-3.26, false, "Off", "-3.3 W"},
        {2, true, "61.0 W", "+2.0 W"},
        {0.05, true, "61.0 W", "+0.1 W"},
    };
    for (const auto& [battery, plugged, charger, batteryText] : cases) {
        const auto texts = powerCurrents(core::PowerFlow(61, 12.34, battery), plugged);
        EXPECT_EQ(texts.mac, "12.3 W");
        EXPECT_EQ(texts.charger, QString::fromLatin1(charger));
        EXPECT_EQ(texts.battery, QString::fromLatin1(batteryText)) << battery;
    }
    EXPECT_EQ(powerCurrents(core::PowerFlow(0, -0.0, 0), true).mac, "0.0 W");
    const auto none = powerCurrents(std::optional<core::BatterySnapshot>());
    EXPECT_FALSE(none.mac || none.charger || none.battery);
}

TEST(PowerSeries, EachLineTakesTheReadingsThatHaveItsValue) {
    core::TimedRing<core::SystemSample> ring(10);
    // The first reading lacks the fourth field and the second lacks the fifth. A missing value
    // leaves its point out instead of drawing a zero, so the lines differ in length.
    ring.append({kNow, 30.0, 10.0, std::nullopt, -1.5}, kNow);
    ring.append({addSeconds(kNow, 1), 30.0, 11.0, 20.0, std::nullopt}, addSeconds(kNow, 1));
    const auto series = powerSeries(ring.values, PowerCurrents{});
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series[0].name, "Mac");
    EXPECT_EQ(series[0].points.size(), 2u);
    EXPECT_EQ(series[1].points, (std::vector<LivePoint>{{addSeconds(kNow, 1), 20.0}}));
    EXPECT_EQ(series[2].points, (std::vector<LivePoint>{{kNow, -1.5}}));
}

TEST(EnergyLines, ColouredRowsInOrderMissingIdsAtZeroAndTheTotal) {
    std::vector<core::AppEnergyUsage> rows;
    std::map<std::string, design::Color> colors;
    for (int i = 0; i < 7; ++i) {
        core::AppEnergyUsage row;
        row.id = "app" + std::to_string(i);
        row.name = "App " + std::to_string(i);
        if (i != 3) row.watts = 10.0 - i;  // app3 has no reading: no line, nothing in the total
        rows.push_back(row);
        // app6 has watts but no colour: it gets no line, yet its 4 W count in the total of 42.
        // Five lines remain, and App 4 moves up to index 3.
        if (i != 3 && i < 6) colors.emplace(row.id, design::Color(0x000000 + i, 0));
    }
    const std::vector<EnergyTrendPoint> trend = {
        {kNow, {{"app0", 9.5}, {"app1", 8.0}}},
        {addSeconds(kNow, 1), {{"app0", 9.8}}},
    };
    const auto lines = energyLines(rows, colors, trend);
    ASSERT_EQ(lines.series.size(), 5u);
    EXPECT_EQ(lines.series[0].name, "App 0");
    EXPECT_EQ(lines.series[2].name, "App 2");
    EXPECT_EQ(lines.series[3].name, "App 4");
    // app1 is absent from the second trend point, which puts its line at zero there instead of
    // ending it.
    EXPECT_EQ(lines.series[1].points[1].value, 0.0);
    EXPECT_EQ(lines.series[0].points[1].value, 9.8);
    EXPECT_DOUBLE_EQ(lines.total, 10 + 9 + 8 + 6 + 5 + 4);
}

TEST(BatteryDayChart, DomainAndCheapEquality) {
    auto sample = [](double agoSeconds) {
        core::BatterySample s;
        s.timestamp = addSeconds(kNow, -agoSeconds);
        return s;
    };
    // The range reaches back to the oldest sample, but at least one hour and at most 24: 20
    // minutes gives 3600 s, 23 hours stays, 30 hours is cut to 86400 s.
    auto range = batteryDayDomain({sample(20 * 60), sample(60)}, kNow);
    EXPECT_DOUBLE_EQ(secondsBetween(range.start, kNow), 3600);
    range = batteryDayDomain({sample(23 * 3600), sample(60)}, kNow);
    EXPECT_NEAR(secondsBetween(range.start, kNow), 23 * 3600, 1e-6);
    range = batteryDayDomain({sample(30 * 3600)}, kNow);
    EXPECT_DOUBLE_EQ(secondsBetween(range.start, kNow), 86400);
    EXPECT_DOUBLE_EQ(secondsBetween(batteryDayDomain({}, kNow).start, kNow), 3600);

    const BatteryDayChart base{{sample(120), sample(60)}, 80, 64};
    BatteryDayChart otherMiddle = base;
    otherMiddle.samples[0].percent = 99;  // only count and last timestamp are compared
    EXPECT_EQ(base, otherMiddle);
    BatteryDayChart moved = base;
    moved.samples.back() = sample(30);
    EXPECT_NE(base, moved);
    BatteryDayChart added = base;
    added.samples.push_back(sample(1));
    EXPECT_NE(base, added);
    EXPECT_NE(base, (BatteryDayChart{base.samples, 81, 64}));
    EXPECT_NE(base, (BatteryDayChart{base.samples, 80, std::nullopt}));
    EXPECT_NE(base, (BatteryDayChart{base.samples, 80, 64, 722})) << "where its line breaks";
    // Empty charts have no last timestamp to compare and must still come out equal.
    EXPECT_EQ((BatteryDayChart{{}, 80, std::nullopt}), (BatteryDayChart{{}, 80, std::nullopt}));
}

}  // namespace
}  // namespace tw::dashboard
