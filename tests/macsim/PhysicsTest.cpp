#include <gtest/gtest.h>

#include "macsim/Physics.hpp"

namespace tw::macsim {
namespace {

BatteryProfile pack(double percent) {
    BatteryProfile b;
    b.designCapacitymAh = 5000;
    b.healthPercent = 100;
    b.initialPercent = percent;
    b.temperatureC = 25;
    return b;
}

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
    std::vector<Case> cases = {
        {.what = "plain charging", .cable = true, .demands = {}, .startPercent = 50,
         .charging = true, .externalPower = true, .direction = +1},
        {.what = "inhibited holds", .cable = true, .demands = inhibited(), .startPercent = 50,
         .charging = false, .externalPower = true, .direction = 0},
        {.what = "adapter off discharges", .cable = true, .demands = adapterOff(),
         .startPercent = 50, .charging = false, .externalPower = false, .direction = -1},
        {.what = "cable out discharges", .cable = false, .demands = {}, .startPercent = 50,
         .charging = false, .externalPower = false, .direction = -1},
        {.what = "firmware limit reached holds", .cable = true, .demands = limits(60, std::nullopt),
         .startPercent = 60, .charging = false, .externalPower = true, .direction = 0},
        {.what = "below the firmware limit charges", .cable = true,
         .demands = limits(60, std::nullopt), .startPercent = 55, .charging = true,
         .externalPower = true, .direction = +1},
        {.what = "macOS limit reached holds", .cable = true, .demands = limits(std::nullopt, 80),
         .startPercent = 80, .charging = false, .externalPower = true, .direction = 0},
        {.what = "the lower of two limits counts", .cable = true, .demands = limits(90, 70),
         .startPercent = 75, .charging = false, .externalPower = true, .direction = 0},
        {.what = "full stays full", .cable = true, .demands = {}, .startPercent = 100,
         .charging = false, .externalPower = true, .direction = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Physics physics(pack(c.startPercent), adapter(96));
        physics.mutableState().cableConnected = c.cable;
        physics.settle(c.demands);
        EXPECT_EQ(physics.state().charging, c.charging);
        EXPECT_EQ(physics.state().externalPower, c.externalPower);
        double before = physics.state().currentCapacitymAh;
        physics.advance(600, c.demands);
        double delta = physics.state().currentCapacitymAh - before;
        if (c.direction > 0) {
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

TEST(Physics, AWeakAdapterCannotOutrunTheLoad) {
    Physics physics(pack(50), adapter(30));
    physics.mutableState().systemLoadW = 40;
    physics.settle({});
    EXPECT_FALSE(physics.state().charging);
    EXPECT_TRUE(physics.state().externalPower);
    EXPECT_LT(physics.state().currentA, 0) << "the battery makes up for the missing watts";
}

TEST(Physics, DischargingCountsCyclesAndStopsAtEmpty) {
    Physics physics(pack(10), adapter(96));
    physics.mutableState().cableConnected = false;
    physics.mutableState().systemLoadW = 20;
    const double cycles = physics.state().cycleCount;
    physics.advance(24 * 3600, {});
    EXPECT_EQ(physics.state().currentCapacitymAh, 0);
    EXPECT_NEAR(physics.state().cycleCount - cycles, 0.1, 1e-6) << "a tenth of the capacity is a tenth of a cycle";
    EXPECT_EQ(physics.state().currentA, 0);
    EXPECT_EQ(physics.minutesToEmpty(), std::nullopt);
}

TEST(Physics, AdapterInputFollowsCableAndSwitch) {
    Physics physics(pack(50), adapter(96));
    physics.settle({});
    EXPECT_DOUBLE_EQ(physics.state().adapterInputV, 20.0);
    EXPECT_GT(physics.state().adapterInputA, 1.0);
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
    physics.setLevelPercent(100);
    physics.mutableState().cableConnected = false;
    physics.mutableState().systemLoadW = 0.0;
    physics.advance(6 * 3600, {});
    EXPECT_NEAR(physics.state().temperatureC, 25.0, 0.1);
}

}  // namespace
}  // namespace tw::macsim
