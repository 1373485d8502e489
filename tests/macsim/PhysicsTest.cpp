/*
 * These tests drive the battery model through its public calls and compare the resulting state
 * with what a real pack would do. A test builds a Physics from a pack and an adapter, sets the
 * cable or the load through mutableState(), and then calls settle() to bring the state in line at
 * the present moment or advance() to let seconds pass. The demands are handed over with each of
 * these calls, so a test that wants a limit to last has to pass it again each time. Levels are
 * compared with narrow tolerances, because a held battery must not drift.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "macsim/Physics.hpp"

namespace tw::macsim {
namespace {

// With 5000 mAh at full health, one percent is 50 mAh, which the thresholds in the tests below
// build on.
BatteryProfile pack(double percent) {
    BatteryProfile b;
    b.designCapacitymAh = 5000;
    b.healthPercent = 100;
    b.initialPercent = percent;
    b.temperatureC = 25;
    return b;
}

// What matters is the watts against the load a test sets: 96 W carries loads of 8 W but not 120 W,
// and 30 W falls short of 40 W.
AdapterProfile adapter(int watts) {
    AdapterProfile a;
    a.watts = watts;
    return a;
}

ChargeDemands inhibited() {
    ChargeDemands d;
    d.chargingInhibited = true;
    return d;
}

ChargeDemands adapterOff() {
    ChargeDemands d;
    d.adapterDisabled = true;
    return d;
}

// Passing nullopt leaves that limit out, so a case can set either limit alone or both together.
ChargeDemands limits(std::optional<int> firmwarePercent, std::optional<int> macOSPercent) {
    ChargeDemands d;
    d.firmwareLimitPercent = firmwarePercent;
    d.macOSLimitPercent = macOSPercent;
    return d;
}

TEST(Physics, ChargesOnlyWhenPoweredAndAllowedAndBelowEveryLimit) {
    struct Case {
        std::string what;
        bool cable;
        ChargeDemands demands;
        double startPercent;
        bool charging;
        bool externalPower;
        int direction;  // sign of the level's change over ten minutes
    };
    // Each holding case rules out one reason to charge while the rest would allow it. With limits
    // of 90 and 70 the start at 75 lies between them: judged by the higher limit the pack would
    // charge, so holding proves that the lower one decides.
    std::vector<Case> cases = {
        {.what = "plain charging",
         .cable = true,
         .demands = {},
         .startPercent = 50,
         .charging = true,
         .externalPower = true,
         .direction = +1},
        {.what = "inhibited holds",
         .cable = true,
         .demands = inhibited(),
         .startPercent = 50,
         .charging = false,
         .externalPower = true,
         .direction = 0},
        {.what = "adapter off discharges",
         .cable = true,
         .demands = adapterOff(),
         .startPercent = 50,
         .charging = false,
         .externalPower = false,
         .direction = -1},
        {.what = "cable out discharges",
         .cable = false,
         .demands = {},
         .startPercent = 50,
         .charging = false,
         .externalPower = false,
         .direction = -1},
        {.what = "firmware limit reached holds",
         .cable = true,
         .demands = limits(60, std::nullopt),
         .startPercent = 60,
         .charging = false,
         .externalPower = true,
         .direction = 0},
        {.what = "below the firmware limit charges",
         .cable = true,
         .demands = limits(60, std::nullopt),
         .startPercent = 55,
         .charging = true,
         .externalPower = true,
         .direction = +1},
        {.what = "macOS limit reached holds",
         .cable = true,
         .demands = limits(std::nullopt, 80),
         .startPercent = 80,
         .charging = false,
         .externalPower = true,
         .direction = 0},
        {.what = "the lower of two limits counts",
         .cable = true,
         .demands = limits(90, 70),
         .startPercent = 75,
         .charging = false,
         .externalPower = true,
         .direction = 0},
        {.what = "full stays full",
         .cable = true,
         .demands = {},
         .startPercent = 100,
         .charging = false,
         .externalPower = true,
         .direction = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Physics physics(pack(c.startPercent), adapter(96));
        physics.mutableState().cableConnected = c.cable;
        // The cable was changed directly in the state, so settle() has to run before charging and
        // externalPower are read; no time passes here.
        physics.settle(c.demands);
        EXPECT_EQ(physics.state().charging, c.charging);
        EXPECT_EQ(physics.state().externalPower, c.externalPower);
        double before = physics.state().currentCapacitymAh;
        physics.advance(600, c.demands);
        double delta = physics.state().currentCapacitymAh - before;
        if (c.direction > 0) {
            // One mAh is 0.02 percent of this pack, enough to tell a real change from rounding,
            // while a holding pack may move by no more than 1e-9.
            EXPECT_GT(delta, 1.0);
        } else if (c.direction < 0) {
            EXPECT_LT(delta, -1.0);
        } else {
            EXPECT_NEAR(delta, 0.0, 1e-9);
        }
    }
}

TEST(Physics, ChargingTapersAndEndsFullWithinTheCapacity) {
    Physics physics(pack(50), adapter(96));
    physics.settle({});
    // The current at 50 percent serves as the yardstick, so the taper is tested as a ratio and not
    // against a fixed number of amperes.
    const double bulk = physics.state().currentA;
    physics.setLevelPercent(95);
    physics.settle({});
    EXPECT_LT(physics.state().currentA, bulk / 3) << "the current tapers near full";
    physics.advance(6 * 3600, {});
    EXPECT_TRUE(physics.state().fullyCharged);
    EXPECT_FALSE(physics.state().charging);
    EXPECT_LE(physics.state().currentCapacitymAh, physics.state().maxCapacitymAh);
    EXPECT_EQ(physics.state().percent(), 100);
}

// The firmware limit (BCLM) is judged on the charge, not on the percentage macOS rounds it to:
// a level that already shows the limit still charges up to it, and 100 is no limit at all.
TEST(Physics, TheFirmwareLimitIsReachedOnTheChargeItselfAndHeldThere) {
    struct Case {
        std::string what;
        int limit;
        double startPercent;
        double endPercent;
        bool fullyCharged;
        bool heldAtLimit;
    };
    // A start of 79.6 rounds to 80 yet must still gain 0.4 percent, and 99.6 must likewise go on
    // to 100. A start of 85 above a limit of 80 is held where it is, not drained down to it.
    std::vector<Case> cases = {
        {"limit 100 charges to full", 100, 99.0, 100.0, true, false},
        {"limit 100 from just below full", 100, 99.6, 100.0, true, false},
        {"shows the limit but charges up to it", 80, 79.6, 80.0, false, true},
        {"charges from well below and stops on the limit", 80, 40.0, 80.0, false, true},
        {"above the limit the level stays", 80, 85.0, 85.0, false, true},
        {"a limit in the taper", 95, 90.0, 95.0, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Physics physics(pack(c.startPercent), adapter(96));
        const ChargeDemands demands{false, false, c.limit, {}};
        physics.advance(6 * 3600, demands);
        const BatteryState& s = physics.state();
        EXPECT_NEAR(s.rawPercent(), c.endPercent, 0.01);
        // The bound is the higher of start and limit: 80 for a start at 40, but 85 for a start at
        // 85.
        EXPECT_LE(s.rawPercent(), std::max(c.startPercent, double(c.limit)) + 1e-9)
            << "no overshoot";
        EXPECT_EQ(s.fullyCharged, c.fullyCharged);
        EXPECT_EQ(s.heldAtLimit, c.heldAtLimit);
        EXPECT_FALSE(s.charging);
        // No time to full is given in either ending, whether the pack is full or held at its
        // limit.
        EXPECT_EQ(physics.minutesToFull(), std::nullopt);
    }
}

TEST(Physics, AFirmwareLimitChangesNothingOnTheWayToItAndThenHoldsWithoutFlicker) {
    // Same pack with and without the limit: the approach follows the same taper.
    Physics limited(pack(70), adapter(96));
    Physics free(pack(70), adapter(96));
    const ChargeDemands limit90{false, false, 90, {}};
    // Both packs take the same ten-second steps, so their values can be compared for equality. The
    // loop ends at 89.5 percent or after an hour, and the assertion after it tells the two apart.
    for (int second = 0; second < 3600 && limited.state().rawPercent() < 89.5; second += 10) {
        limited.advance(10, limit90);
        free.advance(10, {});
        ASSERT_DOUBLE_EQ(limited.state().currentCapacitymAh, free.state().currentCapacitymAh);
        ASSERT_DOUBLE_EQ(limited.state().currentA, free.state().currentA);
    }
    ASSERT_GE(limited.state().rawPercent(), 89.5)
        << "reached the limit's neighbourhood within the hour";

    // Held: every reading along two hours says not charging, at the limit, on the adapter.
    int chargingReadings = 0;
    for (int second = 0; second < 7200; ++second) {
        limited.advance(1, limit90);
        // The last half percent is about 25 mAh, so ten minutes suffice if the tapered current
        // averages 0.15 A.
        if (second < 600) continue;  // the last half percent up to the limit
        chargingReadings += limited.state().charging ? 1 : 0;
        EXPECT_TRUE(limited.state().heldAtLimit);
        EXPECT_NEAR(limited.state().rawPercent(), 90.0, 1e-9);
    }
    EXPECT_EQ(chargingReadings, 0);
    EXPECT_EQ(limited.state().currentA, 0.0);

    // A load the adapter cannot carry drains the pack below the limit; once it is gone the
    // pack charges back up to the limit and holds again.
    limited.mutableState().systemLoadW = 120;
    limited.advance(600, limit90);
    EXPECT_LT(limited.state().rawPercent(), 89.0);
    // The level is below the limit again, but a 120 W load takes more than the adapter's 96 W, so
    // nothing is left to charge with.
    EXPECT_FALSE(limited.state().charging);
    limited.mutableState().systemLoadW = 8;
    limited.advance(3600, limit90);
    EXPECT_NEAR(limited.state().rawPercent(), 90.0, 1e-9);
    EXPECT_TRUE(limited.state().heldAtLimit);
}

TEST(Physics, AWeakAdapterCannotOutrunTheLoad) {
    Physics physics(pack(50), adapter(30));
    physics.mutableState().systemLoadW = 40;
    physics.settle({});
    EXPECT_FALSE(physics.state().charging);
    // The adapter still counts as external power although the battery has to supply the 10 W it
    // lacks.
    EXPECT_TRUE(physics.state().externalPower);
    EXPECT_LT(physics.state().currentA, 0) << "the battery makes up for the missing watts";
}

TEST(Physics, DischargingCountsCyclesAndStopsAtEmpty) {
    Physics physics(pack(10), adapter(96));
    physics.mutableState().cableConnected = false;
    physics.mutableState().systemLoadW = 20;
    const double cycles = physics.state().cycleCount;
    // A day is far longer than the 500 mAh can last at 20 W, so most of the run tests that the
    // level stops at exactly zero and the cycle count stops with it: 500 of 5000 mAh is 0.1.
    physics.advance(24 * 3600, {});
    EXPECT_EQ(physics.state().currentCapacitymAh, 0);
    EXPECT_NEAR(physics.state().cycleCount - cycles, 0.1, 1e-6)
        << "a tenth of the capacity is a tenth of a cycle";
    EXPECT_EQ(physics.state().currentA, 0);
    EXPECT_EQ(physics.minutesToEmpty(), std::nullopt);
}

TEST(Physics, AdapterInputFollowsCableAndSwitch) {
    Physics physics(pack(50), adapter(96));
    physics.settle({});
    EXPECT_DOUBLE_EQ(physics.state().adapterInputV, 20.0);
    EXPECT_GT(physics.state().adapterInputA, 1.0);
    // Only the switch changes here, so the voltage must stay while the current all but vanishes;
    // pulling the cable afterwards takes the voltage away too.
    physics.settle(adapterOff());
    EXPECT_DOUBLE_EQ(physics.state().adapterInputV, 20.0) << "the cable still carries voltage";
    EXPECT_LT(physics.state().adapterInputA, 0.05);
    physics.mutableState().cableConnected = false;
    physics.settle({});
    EXPECT_DOUBLE_EQ(physics.state().adapterInputV, 0.0);
}

TEST(Physics, ThePackWarmsUnderLoadTowardsTheRoom) {
    Physics physics(pack(20), adapter(96));
    physics.advance(3600, {});
    EXPECT_GT(physics.state().temperatureC, 26.0) << "charging at full current warms the pack";
    // A full pack with no cable and no load carries no current that could warm it, so six hours
    // bring it back to the 25 degrees it started from.
    physics.setLevelPercent(100);
    physics.mutableState().cableConnected = false;
    physics.mutableState().systemLoadW = 0.0;
    physics.advance(6 * 3600, {});
    EXPECT_NEAR(physics.state().temperatureC, 25.0, 0.1);
}

}  // namespace
}  // namespace tw::macsim
