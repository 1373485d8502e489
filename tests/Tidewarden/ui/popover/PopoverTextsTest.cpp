/*
 * Checks the pure functions that turn battery readings, charge decisions and settings into the
 * popover's texts and numbers. No widget, model or Qt application is needed: a test builds plain
 * values, often from the two helpers reading and decision, and compares the results. Much of it
 * concerns the edges, such as missing readings, values that are not numbers, limits out of range
 * and extreme stored integers.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Tidewarden/ui/popover/PopoverTexts.hpp"

namespace tw::popover {
namespace {

// The values are picked to tell sources and rounding apart: 64 against a raw 63.5, 65 minutes to
// full against 95 to empty, and two decimals where the tiles show one.
core::BatterySnapshot reading(bool pluggedIn, bool charging) {
    core::BatterySnapshot s;
    s.percent = 64;
    s.rawPercent = 63.5;
    s.isPluggedIn = pluggedIn;
    s.isCharging = charging;
    s.temperatureC = 31.44;
    s.timeToFullMinutes = 65;
    s.timeToEmptyMinutes = 95;
    s.systemPowerW = 11.46;
    return s;
}

core::ChargeDecision decision(bool adapterEnabled) {
    core::ChargeDecision d;
    d.adapterEnabled = adapterEnabled;
    return d;
}

// A switched-off adapter counts as running on battery even while plugged in, so the line shows the
// time left: 95 minutes become 1h 35m. With no reading it is a single space, not an empty text.
TEST(PopoverTextsTest, TimeLine) {
    struct Case {
        const char* name;
        std::optional<core::BatterySnapshot> snapshot;
        std::optional<core::ChargeDecision> decision;
        std::string text;
    };
    auto noEstimate = reading(false, false);
    noEstimate.timeToEmptyMinutes.reset();
    const Case cases[] = {
        {"no reading", std::nullopt, std::nullopt, " "},
        {"adapter, not charging", reading(true, false), std::nullopt, "On adapter"},
        {"adapter, charging", reading(true, true), decision(true), "Full in 1h 5m"},
        {"adapter switched off for a discharge", reading(true, false), decision(false),
         "1h 35m left"},
        {"on battery", reading(false, false), decision(true), "1h 35m left"},
        {"on battery, no estimate", noEstimate, std::nullopt, "— left"},
    };
    for (const auto& c : cases) EXPECT_EQ(timeText(c.snapshot, c.decision), c.text) << c.name;
}

TEST(PopoverTextsTest, LevelAndBar) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto odd = reading(true, true);
    odd.rawPercent = nan;
    const core::ChargeSettings macOS;
    const core::ChargeSettings hardware{.useHardwarePercentage = true};
    EXPECT_EQ(levelText(std::nullopt, macOS), "—");
    EXPECT_EQ(barPercent(std::nullopt, macOS), 0);
    EXPECT_EQ(levelText(reading(true, true), macOS), "64%");
    EXPECT_EQ(levelText(reading(true, true), hardware), "64%");  // 63.5 rounds away from zero
    // The bar keeps the half that the text rounds away.
    EXPECT_EQ(barPercent(reading(true, true), hardware), 63.5);
    // A raw level that is no number gives way to macOS's, in the text and the bar alike.
    odd.percent = 58;
    EXPECT_EQ(levelText(odd, hardware), "58%");
    EXPECT_EQ(barPercent(odd, hardware), 58);
}

TEST(PopoverTextsTest, DriftFloorAndLimitLabel) {
    core::ChargeSettings s;
    s.chargeLimit = 80;
    s.sailingLevel = 5;
    EXPECT_EQ(rechargeLevel(s), std::nullopt);
    s.sailingEnabled = true;
    EXPECT_EQ(rechargeLevel(s), 75);
    s.chargeLimit = 120;
    // The limit of 120 is first brought down to 100, and 100 less 5 gives 95.
    EXPECT_EQ(rechargeLevel(s), 95);
    // A stored Drift level far outside what the pages offer: the floor is where the engine
    // resumes, with no overflow on the way.
    s.chargeLimit = 80;
    s.sailingLevel = std::numeric_limits<int>::min();
    // 80 minus the smallest int does not fit an int, so the result stops at the largest one.
    EXPECT_EQ(rechargeLevel(s), std::numeric_limits<int>::max());
    s.sailingLevel = std::numeric_limits<int>::max();
    // This difference, -2147483567, does fit and comes out exact.
    EXPECT_EQ(rechargeLevel(s), 80 - std::numeric_limits<int>::max());

    EXPECT_EQ(limitLabel(std::nullopt, 80), "Limit 80%");
    // A draft limit given first wins over the stored 80. The next check shows a stored 10 raised
    // to 20.
    EXPECT_EQ(limitLabel(90, 80), "Limit 90%");
    EXPECT_EQ(limitLabel(std::nullopt, 10), "Limit 20%");
}

// With the guard off a battery is warm from 40 °C, with it on from the set maximum, here 35; both
// bounds are inclusive. A heat protection status makes it warm at any reading, as at 30 °C.
TEST(PopoverTextsTest, TilesAndWarmth) {
    core::ChargeSettings guardOff;
    core::ChargeSettings guardOn;
    guardOn.heatProtectionEnabled = true;
    guardOn.maxTemperatureC = 35;
    struct Case {
        double celsius;
        const core::ChargeSettings* settings;
        std::optional<core::ChargeStatus> status;
        bool warm;
    };
    const Case cases[] = {
        {40.0, &guardOff, std::nullopt, true},
        {39.9, &guardOff, std::nullopt, false},
        {35.0, &guardOn, std::nullopt, true},
        {34.9, &guardOn, std::nullopt, false},
        {30.0, &guardOn, core::ChargeStatus::heatProtection(36), true},
    };
    for (const auto& c : cases) {
        auto s = reading(true, false);
        s.temperatureC = c.celsius;
        EXPECT_EQ(tiles(s, c.status, *c.settings).warm, c.warm) << c.celsius;
    }
    const auto t = tiles(reading(true, false), std::nullopt, guardOff);
    EXPECT_EQ(t.temperature, "31.4°C");
    EXPECT_EQ(t.systemLoad, "11.5 W");
    auto unknown = reading(true, false);
    unknown.temperatureC = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(tiles(unknown, std::nullopt, guardOff).temperature, "—");
    // Comparisons with NaN are false, so an unknown temperature must not count as warm.
    EXPECT_FALSE(tiles(unknown, std::nullopt, guardOff).warm);
}

}  // namespace
}  // namespace tw::popover
