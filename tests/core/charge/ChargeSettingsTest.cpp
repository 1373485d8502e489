/*
 * Checks how charge settings are turned into JSON and back, and how the limit, the drift and the
 * heat threshold are derived from the stored numbers. toJson writes a value,
 * chargeSettingsFromJson reads one strictly and throws DecodingError, and loadChargeSettings takes
 * the same form but answers with defaults where the strict reader throws. Out-of-range numbers
 * survive storage and are bounded only where they are used. Each test builds its own settings, so
 * the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/charge/ChargeSettings.hpp"
#include "core/json/Json.hpp"

namespace tw::core {
namespace {

using json::Json;
using shared::MagSafeLEDMode;

// The two calibration dates are empty by default, and an empty date is left out of the JSON rather
// than written as null. The whole object is compared, so a renamed key, an added key or a changed
// default fails here; each of these would change how settings already stored are read.
TEST(ChargeSettings, DefaultsAreWrittenWithEveryKeyButTheDates) {
    const Json expected = Json::parse(R"({
        "chargeLimit": 80, "sailingEnabled": false, "sailingLevel": 5,
        "heatProtectionEnabled": false, "maxTemperatureC": 35.0, "automaticDischarge": false,
        "useHardwarePercentage": false, "stopChargingWhenSleeping": false,
        "disableSleepUntilLimit": false, "keepLimitWhenClosed": false,
        "ledBehavior": "indicateState", "chargingLight": 4, "holdingLight": 2,
        "dischargingLight": 2, "manualLED": 2, "calibrationSchedule": "off",
        "afterMacOSCalibration": "dischargeToLimit"})");
    EXPECT_EQ(toJson(ChargeSettings{}), expected);
    // An empty object has to read as the default-constructed struct, which keeps the reader's
    // defaults and the struct's defaults from drifting apart.
    EXPECT_EQ(chargeSettingsFromJson(Json::object()), ChargeSettings{});
}

// Each field gets a value other than its default, so one that is forgotten in writing or reading
// comes back as the default and breaks the comparison. A field added to the settings has to be
// changed here too, or its loss goes unnoticed.
TEST(ChargeSettings, RoundTripOfEveryFieldChanged) {
    ChargeSettings s;
    s.chargeLimit = 150;  // kept as set, acted on as 100
    s.sailingEnabled = true;
    s.sailingLevel = 12;
    s.heatProtectionEnabled = true;
    s.maxTemperatureC = 37.5;
    s.automaticDischarge = true;
    s.useHardwarePercentage = true;
    s.stopChargingWhenSleeping = true;
    s.disableSleepUntilLimit = true;
    s.keepLimitWhenClosed = true;
    s.ledBehavior = LEDBehavior::manual;
    s.chargingLight = MagSafeLEDMode::orangeBlink;
    s.holdingLight = MagSafeLEDMode::off;
    s.dischargingLight = MagSafeLEDMode::system;
    s.manualLED = MagSafeLEDMode::orange;
    s.calibrationSchedule = CalibrationSchedule::biweekly;
    s.lastCalibrationDate = dateFromReferenceSeconds(790000000.5);
    // Zero seconds is a date that is present, not a missing one: it has to be written as 0.0 and
    // read back as a date.
    s.lastCalibrationAttempt = dateFromReferenceSeconds(0);
    s.afterMacOSCalibration = AfterMacOSCalibration::doNothing;

    // Single keys are checked as well because a round trip can't show a mistake made the same way
    // in both directions. Lights are stored as numbers, orange as 4, while the behavior is stored
    // by name.
    const Json j = toJson(s);
    EXPECT_EQ(j["chargeLimit"], 150);
    EXPECT_EQ(j["manualLED"], 4);
    EXPECT_EQ(j["ledBehavior"], "manual");
    EXPECT_EQ(j["lastCalibrationDate"], 790000000.5);
    EXPECT_EQ(j["lastCalibrationAttempt"], 0.0);
    EXPECT_EQ(chargeSettingsFromJson(j), s);
    EXPECT_EQ(chargeSettingsFromJson(j).effectiveLimit(), 100);
}

TEST(ChargeSettings, MissingOrNullKeysTakeTheirDefaults) {
    // null counts as absent for an integer, a named case, a light and a date alike, and a key the
    // reader doesn't know is skipped.
    auto s = chargeSettingsFromJson(Json::parse(R"({"chargeLimit": 70, "sailingLevel": null,
        "ledBehavior": null, "holdingLight": null, "lastCalibrationDate": null,
        "maxTemperatureC": 40, "unknownLaterKey": {"x": 1}})"));
    ChargeSettings expected;
    expected.chargeLimit = 70;
    expected.maxTemperatureC = 40.0;  // an integer reads as a real number
    EXPECT_EQ(s, expected);
}

// Every other key is absent in each row, which is allowed, so the throw can only come from the
// value shown. Nothing is converted to fit: text isn't read as a number, 1 isn't read as true, and
// 80.5 isn't rounded for an integer field.
TEST(ChargeSettings, WrongTypesAndUnknownCasesFailTheWholeDecoding) {
    const char* cases[] = {
        R"({"chargingLight": 3})",    // no light byte
        R"({"manualLED": "green"})",  // lights are stored as numbers
        R"({"holdingLight": 2.5})",
        R"({"ledBehavior": "blink"})",
        R"({"ledBehavior": 1})",
        R"({"calibrationSchedule": "weekly"})",
        R"({"afterMacOSCalibration": "DoNothing"})",  // case names are exact
        R"({"chargeLimit": "80"})",
        R"({"chargeLimit": 80.5})",
        R"({"sailingLevel": 5000000000})",  // outside the integer range
        R"({"sailingEnabled": 1})",
        R"({"maxTemperatureC": "35"})",
        R"({"lastCalibrationAttempt": true})",
        R"([])",
    };
    for (const char* c : cases) {
        EXPECT_THROW(chargeSettingsFromJson(Json::parse(c)), DecodingError) << c;
    }
}

// The limit of 60 is lost when "blink" stands beside it, and the result has the default of 80;
// without the bad key, 60 is kept. A stored array gives the defaults too.
TEST(ChargeSettings, TolerantLoadingKeepsWhatItCan) {
    // Only what decodes survives: a broken key makes the whole stored value unusable.
    EXPECT_EQ(loadChargeSettings(Json::parse(R"({"chargeLimit": 60, "ledBehavior": "blink"})")),
              ChargeSettings{});
    ChargeSettings expected;
    expected.chargeLimit = 60;
    EXPECT_EQ(loadChargeSettings(Json::parse(R"({"chargeLimit": 60})")), expected);
    EXPECT_EQ(loadChargeSettings(Json::parse("[80]")), ChargeSettings{});
}

// These names are what the JSON holds, so renaming one makes settings stored under the old name
// fail to decode. The views are collected and compared after the loops, so rawValue has to return
// text that outlives the call.
TEST(ChargeSettings, NestedEnumerationsRawValuesInDeclaredOrder) {
    std::vector<std::string_view> names;
    for (auto b : kAllLEDBehaviors) names.push_back(rawValue(b));
    for (auto c : kAllCalibrationSchedules) names.push_back(rawValue(c));
    for (auto a : kAllAfterMacOSCalibrations) names.push_back(rawValue(a));
    EXPECT_EQ(names, (std::vector<std::string_view>{"system", "indicateState", "alwaysOff",
                                                    "manual", "off", "monthly", "biweekly",
                                                    "dischargeToLimit", "doNothing"}));
    for (auto b : kAllLEDBehaviors) {
        EXPECT_EQ(kLEDBehaviorNames.parse(rawValue(b)), b);
        ChargeSettings s;
        s.ledBehavior = b;
        EXPECT_EQ(chargeSettingsFromJson(toJson(s)), s);
    }
    for (auto c : kAllCalibrationSchedules)
        EXPECT_EQ(kCalibrationScheduleNames.parse(rawValue(c)), c);
    for (auto a : kAllAfterMacOSCalibrations)
        EXPECT_EQ(kAfterMacOSCalibrationNames.parse(rawValue(a)), a);
    // Names match by exact case, and parse reports an unknown one as nullopt instead of throwing.
    EXPECT_EQ(kLEDBehaviorNames.parse("Manual"), std::nullopt);
    EXPECT_EQ(kCalibrationScheduleNames.parse(""), std::nullopt);
}

// Both ends of the range belong to it: 19 becomes 20 and 101 becomes 100, while 20 and 100 stay.
// The member and the static function have to agree for every row, including the extreme integers.
TEST(ChargeSettings, LimitClamping) {
    struct Case {
        int stored;
        int effective;
    };
    for (auto [stored, effective] :
         {Case{0, 20}, Case{10, 20}, Case{19, 20}, Case{20, 20}, Case{80, 80}, Case{100, 100},
          Case{101, 100}, Case{150, 100}, Case{INT_MIN, 20}, Case{INT_MAX, 100}}) {
        ChargeSettings s;
        s.chargeLimit = stored;
        EXPECT_EQ(s.effectiveLimit(), effective) << stored;
        EXPECT_EQ(ChargeSettings::clampedLimit(stored), effective) << stored;
    }
    EXPECT_EQ(ChargeSettings::limitRange.lowerBound, 20);
    EXPECT_EQ(ChargeSettings::limitRange.upperBound, 100);
    EXPECT_TRUE(ChargeSettings::limitRange.contains(20));
    EXPECT_FALSE(ChargeSettings::limitRange.contains(101));
}

// While sailing is off, the drift is 2 points whatever the level holds; while it is on, the drift
// is the level itself. The resume level is the clamped limit minus the drift: a limit of 10 counts
// as 20, so 20 - 2 = 18, and 150 counts as 100, so 100 - 5 = 95.
TEST(ChargeSettings, DriftPointsAndResumeLevelTakeTheStoredLevel) {
    // The settings pages offer 1...20, but a stored level is used as it is; the resume level only
    // stays inside the integer range.
    struct Case {
        bool enabled;
        int level;
        int chargeLimit;
        int points;
        int resume;
    };
    // Subtracting a large negative level would overflow, so the result stops at INT_MAX: 100 +
    // (INT_MAX - 90) would be 10 above it. The low end needs no such stop, since the limit is at
    // least 20 and 20 - INT_MAX still fits.
    const Case cases[] = {
        {.enabled = false, .level = 5, .chargeLimit = 80, .points = 2, .resume = 78},
        {.enabled = false, .level = INT_MIN, .chargeLimit = 80, .points = 2, .resume = 78},
        // The clamped limit.
        {.enabled = false, .level = 5, .chargeLimit = 10, .points = 2, .resume = 18},
        {.enabled = true, .level = 5, .chargeLimit = 80, .points = 5, .resume = 75},
        {.enabled = true, .level = 1, .chargeLimit = 80, .points = 1, .resume = 79},
        {.enabled = true, .level = 20, .chargeLimit = 80, .points = 20, .resume = 60},
        {.enabled = true, .level = 30, .chargeLimit = 80, .points = 30, .resume = 50},
        {.enabled = true, .level = 0, .chargeLimit = 80, .points = 0, .resume = 80},
        {.enabled = true, .level = -3, .chargeLimit = 80, .points = -3, .resume = 83},
        {.enabled = true, .level = 5, .chargeLimit = 150, .points = 5, .resume = 95},
        {.enabled = true,
         .level = INT_MAX,
         .chargeLimit = 80,
         .points = INT_MAX,
         .resume = 80 - INT_MAX},
        {.enabled = true,
         .level = INT_MAX,
         .chargeLimit = 20,
         .points = INT_MAX,
         .resume = 20 - INT_MAX},
        {.enabled = true,
         .level = INT_MIN,
         .chargeLimit = 80,
         .points = INT_MIN,
         .resume = INT_MAX},
        {.enabled = true,
         .level = -(INT_MAX - 90),
         .chargeLimit = 100,
         .points = -(INT_MAX - 90),
         .resume = INT_MAX},
    };
    for (const auto& c : cases) {
        ChargeSettings s;
        s.sailingEnabled = c.enabled;
        s.sailingLevel = c.level;
        s.chargeLimit = c.chargeLimit;
        EXPECT_EQ(s.driftPoints(), c.points) << c.enabled << " " << c.level;
        EXPECT_EQ(s.resumePercent(), c.resume)
            << c.enabled << " " << c.level << " " << c.chargeLimit;
    }
}

// The threshold is fixed at 40 while heat protection is off. A reading equal to the threshold is
// already warm.
TEST(ChargeSettings, WarmThresholdAndIsWarm) {
    ChargeSettings off;
    off.maxTemperatureC = 30.0;
    EXPECT_EQ(off.warmThreshold(), 40.0);  // whatever maxTemperatureC holds
    ChargeSettings on;
    on.heatProtectionEnabled = true;
    on.maxTemperatureC = 33.0;
    EXPECT_EQ(on.warmThreshold(), 33.0);

    struct Case {
        const ChargeSettings* settings;
        std::optional<ChargeStatus> status;
        double temperature;
        bool warm;
    };
    // A heat protection status makes it warm whatever the reading, as with 20.0 against a
    // threshold of 40. NaN compares false with the threshold, so it isn't warm by itself.
    const Case cases[] = {
        {&off, std::nullopt, 39.9, false},
        {&off, std::nullopt, 40.0, true},
        {&off, ChargeStatus::heatProtection(20.0), 20.0, true},
        {&off, ChargeStatus::holding(80), 39.0, false},
        {&on, ChargeStatus::charging(80), 33.0, true},
        {&on, ChargeStatus::charging(80), 32.9, false},
        {&on, std::nullopt, std::nan(""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.settings->isWarm(c.status, c.temperature), c.warm) << c.temperature;
    }
}

TEST(ChargeSettings, EqualityCoversEveryField) {
    ChargeSettings a;
    ChargeSettings b;
    b.lastCalibrationAttempt = dateFromReferenceSeconds(1);
    EXPECT_NE(a, b);
    a.lastCalibrationAttempt = dateFromReferenceSeconds(1);
    EXPECT_EQ(a, b);
    // Real numbers are compared exactly, without a tolerance.
    b.maxTemperatureC = 35.0000001;
    EXPECT_NE(a, b);
    // Makes the two equal again, so that the light is the only difference left for the last check.
    b = a;
    b.dischargingLight = MagSafeLEDMode::orange;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tw::core
