// Where charging stops and how long until then: the one time every view gives while charging.

#include <gtest/gtest.h>

#include "Tidewarden/present/ChargeStop.hpp"

namespace tw::present {
namespace {

using core::ChargeStatus;

// Level 64 (raw 63.5), 2.0 A into 5000 mAh; the battery itself estimates 65 minutes to full.
core::BatterySnapshot charging() {
    core::BatterySnapshot s;
    s.percent = 64;
    s.rawPercent = 63.5;
    s.isPluggedIn = true;
    s.isCharging = true;
    s.amperageA = 2.0;
    s.maxCapacity = 5000;
    s.timeToFullMinutes = 65;
    return s;
}

TEST(ChargeStop, ToTheLevelWhereChargingStops) {
    auto trickle = charging();
    trickle.amperageA = 0.01;
    struct Case {
        const char* name;
        core::BatterySnapshot snapshot;
        std::optional<ChargeStatus> status;
        core::ChargeSettings settings;
        ChargeStop stop;
    };
    const Case cases[] = {
        // 6 points of 5000 mAh at 2 A: 9 minutes, the next-step line's own estimate.
        {"charging to a limit", charging(), ChargeStatus::charging(70), {}, {70, 9}},
        // From the raw 63.5: 6.5 points, 9.75 minutes.
        {"charging to a limit, hardware level",
         charging(),
         ChargeStatus::charging(70),
         {.useHardwarePercentage = true},
         {70, 10}},
        {"charging to a limit, no estimate", trickle, ChargeStatus::charging(70), {}, {70, {}}},
        {"charging to full", charging(), ChargeStatus::charging(100), {}, {{}, 65}},
        {"Full Sail", charging(), ChargeStatus::topUp(), {}, {{}, 65}},
        {"below the safety floor", charging(), ChargeStatus::safetyFloor(), {}, {{}, 65}},
        {"no decision yet", charging(), std::nullopt, {}, {{}, 65}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chargeStop(c.snapshot, c.status, c.settings), c.stop) << c.name;
    }
}

}  // namespace
}  // namespace tw::present
