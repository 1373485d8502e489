/*
 * Checks what a charging app forecasts from its charge status, the battery reading and the user's
 * settings, and how it turns current and capacity into minutes. One table pairs a status, an
 * optional snapshot and settings with the expected outlook, and a parameterized test feeds each
 * row to compute. A second table drives minutesToReach directly, to pin down rounding, direction
 * and unusable input. The last test covers equality, on which the comparisons in the first table
 * rest. The rows share no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/charge/ChargeOutlook.hpp"

namespace tw::core {
namespace {

using O = ChargeOutlook;
using P = CalibrationPhase;
using S = ChargeStatus;

// Builds a plugged-in snapshot from the values a row cares about. NaN for raw stands for "not
// given" and copies percent into rawPercent, so both readings agree unless a row sets them apart.
// Positive amps mean charging and negative amps draining. Plugged-in stays true even for the
// onBattery row, whose expected outlook therefore follows from the status alone.
BatterySnapshot battery(int percent, double amps, int maxCapacity = 5000, bool full = false,
                        double raw = std::nan("")) {
    BatterySnapshot s;
    s.percent = percent;
    s.rawPercent = std::isnan(raw) ? percent : raw;
    s.amperageA = amps;
    s.maxCapacity = maxCapacity;
    s.isFullyCharged = full;
    s.isPluggedIn = true;
    return s;
}

// One row of the status table. Designated initializers must follow declaration order, so moving a
// field here breaks the rows below. A row that leaves out snapshot gets nullopt, meaning no
// battery reading is available.
struct OutlookCase {
    std::string name;
    ChargeStatus status;
    std::optional<BatterySnapshot> snapshot = std::nullopt;
    ChargeSettings settings;
    std::optional<ChargeOutlook> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OutlookCase. With it a failing parameter prints as its row name instead of a dump of bytes.
void PrintTo(const OutlookCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<OutlookCase> outlookCases() {
    // The rows built on these defaults expect a limit of 80 and a resume point 2 below it, so
    // changing either default breaks many of them.
    const ChargeSettings defaults;
    const ChargeSettings drift5{.sailingEnabled = true, .sailingLevel = 5};
    // Drift is off but a level is stored: the expected resume point is 80 - 2 = 78, not 80 - 5 =
    // 75.
    const ChargeSettings driftOff5{.sailingEnabled = false, .sailingLevel = 5};
    // The expected resume temperature comes from this maximum, 35.0 - 0.5 = 34.5, and not from the
    // 36.2 carried by the status.
    const ChargeSettings heat35{.heatProtectionEnabled = true, .maxTemperatureC = 35.0};
    // Limits outside 20 to 100 are clamped before use: 10 becomes 20, which resumes at 20 - 2 =
    // 18, and 150 in the next line becomes 100.
    const ChargeSettings limit10{.chargeLimit = 10};
    const ChargeSettings limit150{.chargeLimit = 150};
    const ChargeSettings drift30{.sailingEnabled = true, .sailingLevel = 30};
    // 80 - INT_MAX still fits in an int, so this result is expected unclamped, while INT_MIN in
    // the next line pushes the subtraction past the top of the range.
    const ChargeSettings hugeDrift{.sailingEnabled = true, .sailingLevel = INT_MAX};
    const ChargeSettings negativeDrift{.sailingEnabled = true, .sailingLevel = INT_MIN};
    // The same phase goes into the status and the expected outlook, which checks that compute
    // hands it on unchanged.
    const auto phase = P::holdFull(dateFromReferenceSeconds(12.5));
    // The estimates follow from the 5000 mAh default: from 60 to 80 at 2 A is 1000 mAh / 2000 mA ×
    // 60 = 30 minutes. Top-up counts as done at 100 percent or once the battery reports full, even
    // at 97; before that it is a climb to 100.
    return {
        {.name = "chargingWithEstimate",
         .status = S::charging(80),
         .snapshot = battery(60, 2.0),
         .settings = defaults,
         .expected = O::reaches(80, 30)},
        {.name = "chargingWithoutSnapshot",
         .status = S::charging(80),
         .settings = defaults,
         .expected = O::reaches(80, std::nullopt)},
        {.name = "chargingWhileDraining",
         .status = S::charging(80),
         .snapshot = battery(60, -1.5),
         .settings = defaults,
         .expected = O::reaches(80, std::nullopt)},
        {.name = "dischargingWithEstimate",
         .status = S::discharging(50),
         .snapshot = battery(60, -1.0),
         .settings = defaults,
         .expected = O::reaches(50, 30)},
        {.name = "dischargingWhileCharging",
         .status = S::discharging(50),
         .snapshot = battery(60, 1.0),
         .settings = defaults,
         .expected = O::reaches(50, std::nullopt)},
        {.name = "holdingDriftOff",
         .status = S::holding(80),
         .settings = defaults,
         .expected = O::resumesAt(78)},
        {.name = "holdingDriftOffIgnoresLevel",
         .status = S::holding(80),
         .settings = driftOff5,
         .expected = O::resumesAt(78)},
        {.name = "holdingDriftOn",
         .status = S::holding(80),
         .settings = drift5,
         .expected = O::resumesAt(75)},
        {.name = "holdingPayloadNotRead",
         .status = S::holding(55),
         .settings = defaults,
         .expected = O::resumesAt(78)},
        {.name = "holdingClampedLimit",
         .status = S::holding(20),
         .settings = limit10,
         .expected = O::resumesAt(18)},
        // Drift levels outside the offered range are taken as stored, as the decision takes them.
        {.name = "holdingDriftBeyondOffered",
         .status = S::holding(80),
         .settings = drift30,
         .expected = O::resumesAt(50)},
        {.name = "holdingHugeDrift",
         .status = S::holding(80),
         .settings = hugeDrift,
         .expected = O::resumesAt(80 - INT_MAX)},
        // 80 + 2^31 is past the integer range: charging resumes at once.
        {.name = "holdingNegativeDrift",
         .status = S::holding(80),
         .settings = negativeDrift,
         .expected = O::resumesAt(INT_MAX)},
        {.name = "sailing",
         .status = S::sailing(75),
         .settings = drift5,
         .expected = O::chargesBackTo(80)},
        {.name = "sailingPayloadNotRead",
         .status = S::sailing(12),
         .settings = limit150,
         .expected = O::chargesBackTo(100)},
        {.name = "heatProtection",
         .status = S::heatProtection(36.2),
         .settings = heat35,
         .expected = O::resumesBelow(34.5)},
        {.name = "calibrating",
         .status = S::calibrating(phase),
         .settings = defaults,
         .expected = O::calibration(phase)},
        {.name = "onBattery",
         .status = S::onBattery(),
         .snapshot = battery(50, -1),
         .settings = defaults,
         .expected = O::limitWhenPluggedIn(80)},
        {.name = "onBatteryClamped",
         .status = S::onBattery(),
         .settings = limit150,
         .expected = O::limitWhenPluggedIn(100)},
        {.name = "topUpAtHundredNotYetFull",
         .status = S::topUp(),
         .snapshot = battery(100, 0.5),
         .settings = defaults,
         .expected = O::backToLimitAfterUnplug(80)},
        {.name = "topUpReportsFull",
         .status = S::topUp(),
         .snapshot = battery(97, 0.0, 5000, true),
         .settings = defaults,
         .expected = O::backToLimitAfterUnplug(80)},
        {.name = "topUpAt99Charging",
         .status = S::topUp(),
         .snapshot = battery(99, 2.0),
         .settings = defaults,
         .expected = O::reaches(100, 2)},
        {.name = "topUpWithoutSnapshot",
         .status = S::topUp(),
         .settings = defaults,
         .expected = O::reaches(100, std::nullopt)},
        {.name = "safetyFloor",
         .status = S::safetyFloor(),
         .snapshot = battery(8, 1.0),
         .settings = defaults,
         .expected = std::nullopt},
    };
}

// Empty fixture that only carries the row type; TEST_P and the instantiation below must both name
// it.
class Outlook : public ::testing::TestWithParam<OutlookCase> {};

TEST_P(Outlook, ForStatus) {
    const auto& c = GetParam();
    auto outlook = ChargeOutlook::compute(c.status, c.snapshot, c.settings);
    // This has to be a fatal assertion: it stops the test when only one side has a value, so
    // expected is never dereferenced while empty.
    ASSERT_EQ(outlook.has_value(), c.expected.has_value());
    if (outlook) {
        EXPECT_EQ(*outlook, *c.expected) << *outlook;
    }
}

// Row names become test names, so each must be unique and use only characters GoogleTest accepts
// there.
INSTANTIATE_TEST_SUITE_P(Cases, Outlook, ::testing::ValuesIn(outlookCases()),
                         [](const auto& info) { return info.param.name; });

// One row of the estimate table; expected is nullopt where no estimate can be given.
struct MinutesCase {
    std::string name;
    int target;
    BatterySnapshot snapshot;
    bool hardware = false;  // the settings ask for the hardware percentage
    std::optional<int> expected;
};

TEST(OutlookMinutes, ToReachTarget) {
    const double inf = std::numeric_limits<double>::infinity();
    // Currents below 0.05 A count as none: 0.049 gives nothing, while 0.05 gives 1000 / 50 × 60 =
    // 1200. In rawIgnoredWithoutHardware, reading the raw 10.0 would give 105 minutes instead of
    // 2.
    const std::vector<MinutesCase> cases = {
        // 5000 mAh × 1 % / 2000 mA × 60 = 1.5 → 2 (halves away from zero).
        {.name = "halfRoundsUp", .target = 100, .snapshot = battery(99, 2.0), .expected = 2},
        // 20 s to go still reads as a minute, never 0.
        {.name = "underAMinuteIsOne", .target = 80, .snapshot = battery(79, 9.0), .expected = 1},
        // 1000 mAh / 2900 mA × 60 = 20.69 → 21.
        {.name = "roundsDown", .target = 80, .snapshot = battery(60, 2.9), .expected = 21},
        {.name = "alreadyThere",
         .target = 80,
         .snapshot = battery(80, 2.0),
         .expected = std::nullopt},
        {.name = "hardwareWithinATenth",
         .target = 80,
         .snapshot = battery(80, 2.0, 5000, false, 79.95),
         .hardware = true,
         .expected = std::nullopt},
        // 1 % → 1.5 → 2.
        {.name = "hardwareFraction",
         .target = 80,
         .snapshot = battery(80, 2.0, 5000, false, 79.0),
         .hardware = true,
         .expected = 2},
        {.name = "rawIgnoredWithoutHardware",
         .target = 80,
         .snapshot = battery(79, 2.0, 5000, false, 10.0),
         .expected = 2},
        {.name = "noCurrent",
         .target = 80,
         .snapshot = battery(60, 0.049),
         .expected = std::nullopt},
        {.name = "smallestCurrent", .target = 80, .snapshot = battery(60, 0.05), .expected = 1200},
        {.name = "wrongDirectionUp",
         .target = 80,
         .snapshot = battery(60, -1.5),
         .expected = std::nullopt},
        {.name = "wrongDirectionDown",
         .target = 50,
         .snapshot = battery(60, 1.0),
         .expected = std::nullopt},
        {.name = "downward", .target = 50, .snapshot = battery(60, -1.0), .expected = 30},
        {.name = "noCapacity",
         .target = 80,
         .snapshot = battery(60, 2.0, 0),
         .expected = std::nullopt},
        {.name = "negativeCapacity",
         .target = 80,
         .snapshot = battery(60, 2.0, -5),
         .expected = std::nullopt},
        // Inputs the formula cannot turn into a whole number of minutes give no estimate.
        {.name = "currentNaN",
         .target = 50,
         .snapshot = battery(60, std::nan("")),
         .expected = std::nullopt},
        {.name = "currentInfinite",
         .target = 80,
         .snapshot = battery(60, inf),
         .expected = std::nullopt},
        {.name = "rawNaNUsesPercent",
         .target = 80,
         .snapshot = battery(79, 2.0, 5000, false, std::nan("")),
         .hardware = true,
         .expected = 2},
        {.name = "rawHugeUsesPercent",
         .target = 80,
         .snapshot = battery(79, 2.0, 5000, false, 1e300),
         .hardware = true,
         .expected = 2},
        {.name = "beyondIntRange",
         .target = INT_MAX,
         .snapshot = battery(0, 0.05, INT_MAX),
         .expected = std::nullopt},
    };
    // The check is non-fatal, so one failing row does not hide the rest, and the streamed name
    // tells which row it was.
    for (const auto& c : cases) {
        ChargeSettings s;
        s.useHardwarePercentage = c.hardware;
        EXPECT_EQ(ChargeOutlook::minutesToReach(c.target, c.snapshot, s), c.expected) << c.name;
    }
}

// Equality must separate a missing estimate from zero minutes, and two kinds of outlook that carry
// the same number. Temperatures differing by 0.00001 count as different, so a tolerance that wide
// would fail here.
TEST(OutlookValues, EqualityKeepsAbsentMinutesApart) {
    EXPECT_NE(O::reaches(80, std::nullopt), O::reaches(80, 0));
    EXPECT_NE(O::chargesBackTo(80), O::limitWhenPluggedIn(80));
    EXPECT_NE(O::resumesBelow(34.5), O::resumesBelow(34.50001));
    EXPECT_EQ(O::reaches(80, 3), O::reaches(80, 3));
}

}  // namespace
}  // namespace tw::core
