/*
 * Pins the stored JSON form of the controller state, the strict and the tolerant way of reading
 * it, and how the related values compare and print. The round trips check writing and reading
 * against the same literal text, so the two can't change together unnoticed. The strict reader
 * throws DecodingError, while loadControllerState fills missing keys from the defaults before
 * decoding and gives the default state if that fails. A mode or phase is stored as an object whose
 * key is the case name and whose value holds the payload.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ControllerState.hpp"
#include "core/json/Json.hpp"

namespace tw::core {
namespace {

using json::Json;

// This has to stand above kRoundTrips, which uses it: objects at namespace scope in one file are
// initialized in the order they are defined. Its zero also shows that a payload of 0.0 is written
// out and not taken for a missing one.
const Date kReference = dateFromReferenceSeconds(0);

// Only an absent hold limit is left out. The other three keys are written even at their default
// values, because the strict reader refuses a state that lacks one of them.
TEST(ControllerState, DefaultStateIsWrittenWithoutHoldLimit) {
    const Json j = toJson(ControllerState{});
    EXPECT_EQ(
        j, Json::parse(R"({"mode": {"normal": {}}, "sailingHold": false, "heatPaused": false})"));
    EXPECT_FALSE(j.contains("holdLimit"));
    EXPECT_EQ(ControllerState{}.mode, ChargeMode::normal());
}

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores, as GoogleTest demands.
struct RoundTripCase {
    const char* name;
    ControllerState state;
    const char* json;
};
// GoogleTest finds this function through the namespace of its argument, so it has to stay beside
// the struct. Without it, a failure would print the case as raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class ControllerStateRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Both directions start from the literal text instead of feeding the encoder's output to the
// decoder, so each is checked alone.
TEST_P(ControllerStateRoundTrip, EncodesAsStoredFormAndReadsBack) {
    const auto& c = GetParam();
    const Json expected = Json::parse(c.json);
    EXPECT_EQ(toJson(c.state), expected);
    EXPECT_EQ(controllerStateFromJson(expected), c.state);
}

// A case without values is stored with an empty object, a labelled value under its label
// ("target", "since"), and an unlabelled one under "_0". A calibration therefore nests twice:
// mode, "calibration", "_0", then the phase. Fields a row doesn't name keep their defaults, which
// is why most rows have no "holdLimit" key.
const RoundTripCase kRoundTrips[] = {
    {"topUpWithHold",
     {.mode = ChargeMode::topUp(), .sailingHold = true, .holdLimit = 80},
     R"({"mode": {"topUp": {}}, "sailingHold": true, "holdLimit": 80, "heatPaused": false})"},
    {"discharge",
     {.mode = ChargeMode::discharge(50), .holdLimit = std::nullopt, .heatPaused = true},
     R"({"mode": {"discharge": {"target": 50}}, "sailingHold": false, "heatPaused": true})"},
    {"chargeToFull",
     {.mode = ChargeMode::calibration(CalibrationPhase::chargeToFull())},
     R"({"mode": {"calibration": {"_0": {"chargeToFull": {}}}}, "sailingHold": false,
         "heatPaused": false})"},
    {"holdFullAtReferenceDate",
     {.mode = ChargeMode::calibration(CalibrationPhase::holdFull(kReference))},
     R"({"mode": {"calibration": {"_0": {"holdFull": {"since": 0.0}}}}, "sailingHold": false,
         "heatPaused": false})"},
    {"holdFullWithFraction",
     {.mode = ChargeMode::calibration(
          CalibrationPhase::holdFull(dateFromReferenceSeconds(800000000.25)))},
     R"({"mode": {"calibration": {"_0": {"holdFull": {"since": 800000000.25}}}},
         "sailingHold": false, "heatPaused": false})"},
    {"dischargeToLow",
     {.mode = ChargeMode::calibration(CalibrationPhase::dischargeToLow())},
     R"({"mode": {"calibration": {"_0": {"dischargeToLow": {}}}}, "sailingHold": false,
         "heatPaused": false})"},
    {"rechargeToFull",
     {.mode = ChargeMode::calibration(CalibrationPhase::rechargeToFull())},
     R"({"mode": {"calibration": {"_0": {"rechargeToFull": {}}}}, "sailingHold": false,
         "heatPaused": false})"},
    {"returnToLimit",
     {.mode = ChargeMode::calibration(CalibrationPhase::returnToLimit()),
      .sailingHold = true,
      .holdLimit = 75,
      .heatPaused = true},
     R"({"mode": {"calibration": {"_0": {"returnToLimit": {}}}}, "sailingHold": true,
         "holdLimit": 75, "heatPaused": true})"},
};

// Names each test after its row, so a failure reads as ".../discharge" rather than as an index.
INSTANTIATE_TEST_SUITE_P(Cases, ControllerStateRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ControllerState, ReadingRulesThatSucceed) {
    // A reference-date "since" of 0 reads as 2001-01-01 00:00:00 UTC.
    auto state = controllerStateFromJson(Json::parse(
        R"({"mode": {"calibration": {"_0": {"holdFull": {"since": 0}}}}, "sailingHold": false,
            "heatPaused": false})"));
    // This has to be an ASSERT: the next statement dereferences the optional, so the test must
    // stop here if there is no phase. The Unix time there is 11323 days of 86400 seconds, the span
    // from 1970 to 2001.
    ASSERT_TRUE(state.mode.calibrationPhase());
    EXPECT_EQ(*state.mode.calibrationPhase(),
              CalibrationPhase::holdFull(dateFromUnixSeconds(978307200)));

    struct Case {
        const char* json;
        ControllerState expected;
    };
    // Only known case names count towards the one key a mode must have, so "sideways" beside
    // "normal" does no harm. An expected value of {} is the default state.
    const Case cases[] = {
        // A further key that names no case is ignored.
        {R"({"mode": {"normal": {}, "sideways": {}}, "sailingHold": false, "heatPaused": false})",
         {}},
        // The payload of a case without values is not read.
        {R"({"mode": {"topUp": {"anything": 1}}, "sailingHold": false, "heatPaused": false})",
         {.mode = ChargeMode::topUp()}},
        // null reads as no hold limit; unknown top-level keys are ignored.
        {R"({"mode": {"normal": {}}, "sailingHold": true, "holdLimit": null, "heatPaused": false,
             "extra": [1, 2]})",
         {.mode = ChargeMode::normal(), .sailingHold = true, .holdLimit = std::nullopt}},
        // An integral number written with a fraction is an integer.
        {R"({"mode": {"discharge": {"target": 40.0}}, "sailingHold": false, "heatPaused": false})",
         {.mode = ChargeMode::discharge(40)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controllerStateFromJson(Json::parse(c.json)), c.expected) << c.json;
    }
}

// The strict reader needs "mode", "sailingHold" and "heatPaused"; only "holdLimit" may be missing.
// The sentence about the number of keys belongs to modes and phases alone: {} and {"later": {}}
// both have no known case, and "normal" with "topUp" has two.
TEST(ControllerState, StrictDecodingFailures) {
    struct Case {
        const char* json;
        // nullptr means that any DecodingError will do, and its text is left open.
        const char* sentence;  // checked when given
    };
    // The payload of a case without values isn't read, yet it has to be an object: true and []
    // both fail. 50.5 fails as a target although 40.0 is accepted, 0 doesn't stand for false,
    // "since" has to be a number and not a date text, and 1e12 is too large for an integer.
    const Case cases[] = {
        {R"({"mode": {}, "sailingHold": false, "heatPaused": false})",
         "Invalid number of keys found, expected one."},
        {R"({"mode": {"normal": {}, "topUp": {}}, "sailingHold": false, "heatPaused": false})",
         "Invalid number of keys found, expected one."},
        {R"({"mode": {"calibration": {"_0": {"chargeToFull": {}, "holdFull": {"since": 1}}}},
             "sailingHold": false, "heatPaused": false})",
         "Invalid number of keys found, expected one."},
        {R"({"mode": {"calibration": {"_0": {"later": {}}}}, "sailingHold": false,
             "heatPaused": false})",
         "Invalid number of keys found, expected one."},
        {R"({"mode": {"normal": {}}, "heatPaused": false})", nullptr},
        {R"({"sailingHold": false, "heatPaused": false})", nullptr},
        {R"({"mode": {"normal": {}}, "sailingHold": false})", nullptr},
        {R"({"mode": null, "sailingHold": false, "heatPaused": false})", nullptr},
        {R"({"mode": {"normal": true}, "sailingHold": false, "heatPaused": false})", nullptr},
        {R"({"mode": {"topUp": []}, "sailingHold": false, "heatPaused": false})", nullptr},
        {R"({"mode": {"discharge": {}}, "sailingHold": false, "heatPaused": false})", nullptr},
        {R"({"mode": {"discharge": {"target": 50.5}}, "sailingHold": false, "heatPaused": false})",
         nullptr},
        {R"({"mode": {"discharge": {"target": "50"}}, "sailingHold": false, "heatPaused": false})",
         nullptr},
        {R"({"mode": {"calibration": {}}, "sailingHold": false, "heatPaused": false})", nullptr},
        {R"({"mode": {"calibration": {"_0": {"holdFull": {}}}}, "sailingHold": false,
             "heatPaused": false})",
         nullptr},
        {R"({"mode": {"calibration": {"_0": {"holdFull": {"since": "2026-01-01T00:00:00Z"}}}}, "sailingHold": false,
             "heatPaused": false})",
         nullptr},
        {R"({"mode": {"normal": {}}, "sailingHold": 0, "heatPaused": false})", nullptr},
        {R"({"mode": {"normal": {}}, "sailingHold": false, "holdLimit": "80", "heatPaused": false})",
         nullptr},
        {R"({"mode": {"normal": {}}, "sailingHold": false, "holdLimit": 1e12, "heatPaused": false})",
         nullptr},
        {R"([])", nullptr},
    };
    for (const auto& c : cases) {
        // Written out instead of using EXPECT_THROW because the message is checked too.
        // ADD_FAILURE records the row and lets the loop go on to the next.
        try {
            controllerStateFromJson(Json::parse(c.json));
            ADD_FAILURE() << "decoded: " << c.json;
        } catch (const DecodingError& e) {
            if (c.sentence) {
                EXPECT_STREQ(e.what(), c.sentence) << c.json;
            }
        }
    }
}

// The stored keys are laid over the default state, and the result is then decoded strictly.
// {"holdLimit": 70, "sailingHold": true} thus gains a normal mode and "heatPaused": false.
TEST(ControllerState, TolerantLoadingFillsMissingKeysAndFallsBack) {
    struct Case {
        const char* stored;
        ControllerState expected;
    };
    // The overlay replaces whole top-level values. If it went deeper, "topUp" would join the
    // default "normal" inside "mode", and the first row would fail with two cases. When decoding
    // fails, the good keys go too: the row with the broken mode loses both of its true flags.
    const Case cases[] = {
        // A missing "sailingHold" fails strict decoding; the defaults supply false.
        {R"({"mode": {"topUp": {}}, "heatPaused": true})",
         {.mode = ChargeMode::topUp(), .heatPaused = true}},
        {R"({"holdLimit": 70, "sailingHold": true})",
         {.mode = ChargeMode::normal(), .sailingHold = true, .holdLimit = 70}},
        // A broken mode wins the merge and fails it; nothing usable → the default state.
        {R"({"mode": {"normal": {}, "topUp": {}}, "sailingHold": true, "heatPaused": true})", {}},
        {R"("not an object")", {}},
        {R"(null)", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loadControllerState(Json::parse(c.stored)), c.expected) << c.stored;
    }
}

// Two values are equal only if both the case and its payload match, so charging(80) differs from
// discharging(80). Temperatures and dates are compared without rounding: 0.05 degrees or a
// millisecond is enough to differ.
TEST(ChargeValues, EqualityIsCaseByCaseWithValues) {
    EXPECT_NE(ChargeStatus::heatProtection(35.0), ChargeStatus::heatProtection(35.05));
    EXPECT_EQ(ChargeStatus::heatProtection(35.0), ChargeStatus::heatProtection(35.0));
    EXPECT_NE(ChargeStatus::charging(80), ChargeStatus::discharging(80));
    EXPECT_NE(ChargeStatus::holding(80), ChargeStatus::sailing(80));
    EXPECT_NE(CalibrationPhase::holdFull(kReference),
              CalibrationPhase::holdFull(addSeconds(kReference, 0.001)));
    EXPECT_NE(ChargeMode::discharge(40), ChargeMode::discharge(41));
    EXPECT_NE(ChargeMode::calibration(CalibrationPhase::dischargeToLow()),
              ChargeMode::calibration(CalibrationPhase::rechargeToFull()));

    ControllerState a;
    ControllerState b;
    b.holdLimit = 80;
    EXPECT_NE(a, b);  // absent vs present hold limit

    ChargeDecision first{false,
                         true,
                         false,
                         shared::MagSafeLEDMode::green,
                         ChargeStatus::holding(80),
                         {ChargeEvent::heatProtectionEnded(), ChargeEvent::limitReached()}};
    // The order of events is part of a decision. The two events have to be different, or swapping
    // them would change nothing.
    ChargeDecision swapped = first;
    std::swap(swapped.events[0], swapped.events[1]);
    EXPECT_NE(first, swapped);
    ChargeDecision otherLight = first;
    otherLight.led = shared::MagSafeLEDMode::orange;
    EXPECT_NE(first, otherLight);
    EXPECT_EQ(first, ChargeDecision(first));
}

// The text is compared to the letter. A case without values prints as its bare name, a labelled
// value with its label, and a date as seconds from the reference date, here 0.0.
TEST(ChargeValues, ReadableFormsForLogs) {
    std::ostringstream out;
    out << ControllerState{.mode = ChargeMode::calibration(CalibrationPhase::holdFull(kReference)),
                           .sailingHold = true,
                           .holdLimit = 80};
    EXPECT_EQ(out.str(),
              "ControllerState(mode: calibration(holdFull(since: 0.0)), sailingHold: true, "
              "holdLimit: 80, heatPaused: false)");
    // Events print as a bracketed list in their own order, and the light prints by name although
    // JSON stores it as a number.
    std::ostringstream decision;
    decision << ChargeDecision{
        true,
        true,
        true,
        shared::MagSafeLEDMode::orange,
        ChargeStatus::calibrating(CalibrationPhase::chargeToFull()),
        {ChargeEvent::calibrationPhaseChanged(CalibrationPhase::chargeToFull())}};
    EXPECT_EQ(decision.str(),
              "ChargeDecision(chargingAllowed: true, adapterEnabled: true, keepAwake: true, led: "
              "orange, status: calibrating(chargeToFull), events: "
              "[calibrationPhaseChanged(chargeToFull)])");
}

}  // namespace
}  // namespace tw::core
