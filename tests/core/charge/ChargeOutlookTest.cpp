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

struct OutlookCase {
    std::string name;
    ChargeStatus status;
    std::optional<BatterySnapshot> snapshot;
    ChargeSettings settings;
    std::optional<ChargeOutlook> expected;
};

std::vector<OutlookCase> outlookCases() {
    const ChargeSettings defaults;
    const ChargeSettings drift5{.sailingEnabled = true, .sailingLevel = 5};
    const ChargeSettings driftOff5{.sailingEnabled = false, .sailingLevel = 5};
    const ChargeSettings heat35{.heatProtectionEnabled = true, .maxTemperatureC = 35.0};
    const ChargeSettings limit10{.chargeLimit = 10};
    const ChargeSettings limit150{.chargeLimit = 150};
    const ChargeSettings drift30{.sailingEnabled = true, .sailingLevel = 30};
    const ChargeSettings hugeDrift{.sailingEnabled = true, .sailingLevel = INT_MAX};
    const ChargeSettings negativeDrift{.sailingEnabled = true, .sailingLevel = INT_MIN};
    const auto phase = P::holdFull(dateFromReferenceSeconds(12.5));
    return {
        {"chargingWithEstimate", S::charging(80), battery(60, 2.0), defaults, O::reaches(80, 30)},
        {"chargingWithoutSnapshot", S::charging(80), std::nullopt, defaults, O::reaches(80, std::nullopt)},
        {"chargingWhileDraining", S::charging(80), battery(60, -1.5), defaults,
         O::reaches(80, std::nullopt)},
        {"dischargingWithEstimate", S::discharging(50), battery(60, -1.0), defaults, O::reaches(50, 30)},
        {"dischargingWhileCharging", S::discharging(50), battery(60, 1.0), defaults,
         O::reaches(50, std::nullopt)},
        {"holdingDriftOff", S::holding(80), std::nullopt, defaults, O::resumesAt(78)},
        {"holdingDriftOffIgnoresLevel", S::holding(80), std::nullopt, driftOff5, O::resumesAt(78)},
        {"holdingDriftOn", S::holding(80), std::nullopt, drift5, O::resumesAt(75)},
        {"holdingPayloadNotRead", S::holding(55), std::nullopt, defaults, O::resumesAt(78)},
        {"holdingClampedLimit", S::holding(20), std::nullopt, limit10, O::resumesAt(18)},
        // Drift levels outside the offered range are taken as stored, as the decision takes them.
        {"holdingDriftBeyondOffered", S::holding(80), std::nullopt, drift30, O::resumesAt(50)},
        {"holdingHugeDrift", S::holding(80), std::nullopt, hugeDrift, O::resumesAt(80 - INT_MAX)},
        // 80 + 2^31 is past the integer range: charging resumes at once.
        {"holdingNegativeDrift", S::holding(80), std::nullopt, negativeDrift, O::resumesAt(INT_MAX)},
        {"sailing", S::sailing(75), std::nullopt, drift5, O::chargesBackTo(80)},
        {"sailingPayloadNotRead", S::sailing(12), std::nullopt, limit150, O::chargesBackTo(100)},
        {"heatProtection", S::heatProtection(36.2), std::nullopt, heat35, O::resumesBelow(34.5)},
        {"calibrating", S::calibrating(phase), std::nullopt, defaults, O::calibration(phase)},
        {"onBattery", S::onBattery(), battery(50, -1), defaults, O::limitWhenPluggedIn(80)},
        {"onBatteryClamped", S::onBattery(), std::nullopt, limit150, O::limitWhenPluggedIn(100)},
        {"topUpAtHundredNotYetFull", S::topUp(), battery(100, 0.5), defaults,
         O::backToLimitAfterUnplug(80)},
        {"topUpReportsFull", S::topUp(), battery(97, 0.0, 5000, true), defaults,
         O::backToLimitAfterUnplug(80)},
        {"topUpAt99Charging", S::topUp(), battery(99, 2.0), defaults, O::reaches(100, 2)},
        {"topUpWithoutSnapshot", S::topUp(), std::nullopt, defaults, O::reaches(100, std::nullopt)},
        {"safetyFloor", S::safetyFloor(), battery(8, 1.0), defaults, std::nullopt},
    };
}

class Outlook : public ::testing::TestWithParam<OutlookCase> {};

TEST_P(Outlook, ForStatus) {
    const auto& c = GetParam();
    auto outlook = ChargeOutlook::compute(c.status, c.snapshot, c.settings);
    ASSERT_EQ(outlook.has_value(), c.expected.has_value());
    if (outlook) {
        EXPECT_EQ(*outlook, *c.expected) << *outlook;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Outlook, ::testing::ValuesIn(outlookCases()),
                         [](const auto& info) { return info.param.name; });

struct MinutesCase {
    std::string name;
    int target;
    BatterySnapshot snapshot;
    bool hardware;
    std::optional<int> expected;
};

TEST(OutlookMinutes, ToReachTarget) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<MinutesCase> cases = {
        // 5000 mAh × 1 % / 2000 mA × 60 = 1.5 → 2 (halves away from zero).
        {"halfRoundsUp", 100, battery(99, 2.0), false, 2},
        // 20 s to go still reads as a minute, never 0.
        {"underAMinuteIsOne", 80, battery(79, 9.0), false, 1},
        {"roundsDown", 80, battery(60, 2.9), false, 21},  // 20.69 → 21; 1000 mAh / 2900 mA × 60
        {"alreadyThere", 80, battery(80, 2.0), false, std::nullopt},
        {"hardwareWithinATenth", 80, battery(80, 2.0, 5000, false, 79.95), true, std::nullopt},
        {"hardwareFraction", 80, battery(80, 2.0, 5000, false, 79.0), true, 2},  // 1 % → 1.5 → 2
        {"rawIgnoredWithoutHardware", 80, battery(79, 2.0, 5000, false, 10.0), false, 2},
        {"noCurrent", 80, battery(60, 0.049), false, std::nullopt},
        {"smallestCurrent", 80, battery(60, 0.05), false, 1200},
        {"wrongDirectionUp", 80, battery(60, -1.5), false, std::nullopt},
        {"wrongDirectionDown", 50, battery(60, 1.0), false, std::nullopt},
        {"downward", 50, battery(60, -1.0), false, 30},
        {"noCapacity", 80, battery(60, 2.0, 0), false, std::nullopt},
        {"negativeCapacity", 80, battery(60, 2.0, -5), false, std::nullopt},
        // Inputs the formula cannot turn into a whole number of minutes give no estimate.
        {"currentNaN", 50, battery(60, std::nan("")), false, std::nullopt},
        {"currentInfinite", 80, battery(60, inf), false, std::nullopt},
        {"rawNaNUsesPercent", 80, battery(79, 2.0, 5000, false, std::nan("")), true, 2},
        {"rawHugeUsesPercent", 80, battery(79, 2.0, 5000, false, 1e300), true, 2},
        {"beyondIntRange", INT_MAX, battery(0, 0.05, INT_MAX), false, std::nullopt},
    };
    for (const auto& c : cases) {
        ChargeSettings s;
        s.useHardwarePercentage = c.hardware;
        EXPECT_EQ(ChargeOutlook::minutesToReach(c.target, c.snapshot, s), c.expected) << c.name;
    }
}

TEST(OutlookValues, EqualityKeepsAbsentMinutesApart) {
    EXPECT_NE(O::reaches(80, std::nullopt), O::reaches(80, 0));
    EXPECT_NE(O::chargesBackTo(80), O::limitWhenPluggedIn(80));
    EXPECT_NE(O::resumesBelow(34.5), O::resumesBelow(34.50001));
    EXPECT_EQ(O::reaches(80, 3), O::reaches(80, 3));
}

}  // namespace
}  // namespace tw::core
