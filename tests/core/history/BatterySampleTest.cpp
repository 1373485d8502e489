/*
 * Checks how a BatterySnapshot becomes a BatterySample and how that sample turns into JSON. One
 * builder makes a fixed snapshot in which the current and the optional system power vary, and the
 * parameterised cases follow it through fromSnapshot. The remaining tests cover the health ratio
 * and the two power keys that the JSON must carry to be decoded.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/history/BatterySample.hpp"
#include "core/json/Json.hpp"

namespace tw::core {
namespace {

using json::Json;

// Plugged in and charging both follow the sign of the current. The other readings are fixed and
// mostly distinct, so a field copied from its neighbour shows up: percent 77 against rawPercent
// 76.4, maximum 4600 against nominal 4700.
BatterySnapshot snapshot(double amperage, std::optional<double> systemPower) {
    BatterySnapshot s;
    s.timestamp = dateFromUnixSeconds(1'718'000'000.5);
    s.percent = 77;
    s.rawPercent = 76.4;
    s.isPluggedIn = amperage > 0;
    s.isCharging = amperage > 0;
    s.temperatureC = 32.25;
    // At 12 V the powers come out exact: -0.75 A gives -9 W and 1.5 A gives 18 W.
    s.voltageV = 12.0;
    s.amperageA = amperage;
    s.cycleCount = 140;
    s.designCapacity = 5000;
    s.maxCapacity = 4600;
    s.nominalCapacity = 4700;
    s.currentCapacity = 3500;
    s.macOSHealthPercent = 93;
    s.systemPowerW = systemPower;
    return s;
}

// Battery power is signed, negative while discharging. Without a system figure, the expected
// system power is what the battery delivers: 9 W at -9 W, but 0 at +18 W, since a charging battery
// supplies nothing. A figure that is present wins over this.
struct PowerCase {
    const char* name;
    double amperage;
    std::optional<double> systemPower;
    double expectedBattery;
    double expectedSystem;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PowerCase.
void PrintTo(const PowerCase& c, std::ostream* os) {
    *os << c.name;
}

class SampleFromSnapshotTest : public ::testing::TestWithParam<PowerCase> {};

TEST_P(SampleFromSnapshotTest, CopiesTheReadingAndDerivesThePowers) {
    const auto& p = GetParam();
    const BatterySnapshot s = snapshot(p.amperage, p.systemPower);
    const BatterySample sample = BatterySample::fromSnapshot(s);
    EXPECT_DOUBLE_EQ(sample.batteryPowerW, p.expectedBattery);
    EXPECT_DOUBLE_EQ(sample.systemPowerW, p.expectedSystem);
    EXPECT_EQ(sample.timestamp, s.timestamp);
    EXPECT_EQ(sample.percent, 77);
    EXPECT_DOUBLE_EQ(sample.rawPercent, 76.4);
    EXPECT_DOUBLE_EQ(sample.temperatureC, 32.25);
    EXPECT_EQ(sample.isCharging, s.isCharging);
    EXPECT_EQ(sample.isPluggedIn, s.isPluggedIn);
    EXPECT_EQ(sample.maxCapacity, 4600);
    EXPECT_EQ(sample.designCapacity, 5000);
    EXPECT_EQ(sample.cycleCount, 140);
    EXPECT_EQ(sample.macOSHealthPercent, 93);
}

INSTANTIATE_TEST_SUITE_P(Powers, SampleFromSnapshotTest,
                         ::testing::Values(PowerCase{.name = "dischargingWithoutSystemFigure",
                                                     .amperage = -0.75,
                                                     .systemPower = std::nullopt,
                                                     .expectedBattery = -9.0,
                                                     .expectedSystem = 9.0},
                                           PowerCase{.name = "chargingWithoutSystemFigure",
                                                     .amperage = 1.5,
                                                     .systemPower = std::nullopt,
                                                     .expectedBattery = 18.0,
                                                     .expectedSystem = 0.0},
                                           PowerCase{.name = "systemFigureWins",
                                                     .amperage = -0.75,
                                                     .systemPower = 11.5,
                                                     .expectedBattery = -9.0,
                                                     .expectedSystem = 11.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BatterySampleTest, HealthIsMaximumOverDesignCapacity) {
    BatterySample s;
    s.maxCapacity = 4600;
    s.designCapacity = 5000;
    EXPECT_DOUBLE_EQ(s.healthPercent(), 92.0);
    // A design capacity of zero gives 0 % instead of a division by zero.
    s.designCapacity = 0;
    EXPECT_DOUBLE_EQ(s.healthPercent(), 0.0);
}

// The fields the sample shares with the snapshot are tested over both records in
// BatteryFieldsJsonTest; these are the sample's own.
TEST(BatterySampleTest, JsonAddsThePowersToTheSharedFields) {
    const BatterySample s = BatterySample::fromSnapshot(snapshot(-0.75, std::nullopt));
    const Json withHealth = toJson(s);
    // The count pins the shape of the record: a field added or dropped fails here even when both
    // powers are right.
    EXPECT_EQ(withHealth.size(), 12u);
    EXPECT_EQ(withHealth["systemPowerW"], 9.0);
    EXPECT_EQ(withHealth["batteryPowerW"], -9.0);
    for (const char* key : {"systemPowerW", "batteryPowerW"}) {
        // A fresh copy each round leaves exactly one key missing, so each power is shown to be
        // required by itself.
        Json missing = withHealth;
        missing.erase(key);
        EXPECT_THROW(batterySampleFromJson(missing), DecodingError) << key;
    }
}

}  // namespace
}  // namespace tw::core
