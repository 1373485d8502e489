#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "Tidewarden/present/ShownLevel.hpp"

namespace tw::present {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

core::BatterySnapshot reading(int percent, double raw) {
    core::BatterySnapshot s;
    s.percent = percent;
    s.rawPercent = raw;
    return s;
}

TEST(ShownLevel, FollowsTheEngineReading) {
    struct Case {
        const char* name;
        int percent;
        double raw;
        bool hardware;
        ShownLevel shown;
    };
    const Case cases[] = {
        {"macOS's percent unless asked", 77, 79.5, false, {77, 77}},
        {"raw half rounds away from zero", 77, 79.5, true, {79.5, 80}},
        {"raw below half rounds down", 77, 79.4, true, {79.4, 79}},
        {"raw just under full rounds to full", 57, 99.5, true, {99.5, 100}},
        {"negative raw half rounds away from zero", 0, -0.5, true, {-0.5, -1}},
        // A raw figure that cannot stand for a level leaves the engine on macOS's percent, so
        // the views show that percent too rather than 0.
        {"raw not a number", 57, kNaN, true, {57, 57}},
        {"raw infinite", 57, kInfinity, true, {57, 57}},
        {"raw minus infinite", 57, -kInfinity, true, {57, 57}},
        {"raw beyond the integers", 57, 1e20, true, {57, 57}},
        {"raw rounding just past the integers", 57, 2147483647.5, true, {57, 57}},
        {"raw not a number, not asked", 57, kNaN, false, {57, 57}},
    };
    for (const auto& c : cases) {
        const core::ChargeSettings settings{.useHardwarePercentage = c.hardware};
        EXPECT_EQ(shownLevel(reading(c.percent, c.raw), settings), c.shown) << c.name;
    }
    EXPECT_EQ(shownLevel(std::nullopt, {.useHardwarePercentage = true}), std::nullopt);
}

TEST(ShownLimit, KeptInsideTheLimitRange) {
    struct Case {
        int stored;
        int shown;
    };
    const Case cases[] = {{INT_MIN, 20}, {10, 20},   {20, 20},   {49, 49},      {50, 50},
                          {80, 80},      {100, 100}, {130, 100}, {INT_MAX, 100}};
    for (const auto& c : cases) {
        EXPECT_EQ(shownLimit(core::ChargeSettings{.chargeLimit = c.stored}), c.shown) << c.stored;
    }
}

// The Drift floor is where the engine ends a hold, also for a Drift level no page offers: an
// edited or damaged store may hold any integer, and the floor never overflows on the way.
TEST(RechargeFloor, WhereTheEngineResumesCharging) {
    struct Case {
        int limit;
        bool drift;
        int level;
        std::optional<int> floor;
    };
    const Case cases[] = {
        {80, false, 5, std::nullopt},
        {80, true, 5, 75},
        {130, true, 5, 95},
        {10, true, 5, 15},
        {80, true, 0, 80},
        {80, true, -7, 87},
        {80, true, INT_MIN, INT_MAX},
        {80, true, INT_MAX, 80 - INT_MAX},
        {INT_MIN, true, INT_MAX, 20 - INT_MAX},
    };
    for (const auto& c : cases) {
        const core::ChargeSettings settings{
            .chargeLimit = c.limit, .sailingEnabled = c.drift, .sailingLevel = c.level};
        EXPECT_EQ(rechargeFloor(settings), c.floor) << c.limit << " " << c.level;
        if (c.floor) {
            EXPECT_EQ(*c.floor, settings.resumePercent());
        }
    }
}

}  // namespace
}  // namespace tw::present
