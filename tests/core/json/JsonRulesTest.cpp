#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "core/json/Json.hpp"

namespace tw::core::json {
namespace {

TEST(JsonRules, DatesAreReferenceSecondsWithFraction) {
    EXPECT_EQ(encodeDate(dateFromReferenceSeconds(0)), Json(0.0));
    Date d = dateFromUnixSeconds(978307200.25);
    EXPECT_DOUBLE_EQ(encodeDate(d).get<double>(), 0.25);
    EXPECT_EQ(decodeDate(Json(0)), dateFromUnixSeconds(978307200));
    EXPECT_EQ(decodeDate(Json(-978307200.0)), Date{});
    EXPECT_EQ(encodeDate(dateFromUnixSeconds(1797395520), DateStyle::iso8601),
              Json("2026-12-16T04:32:00Z"));
    // Stored dates are numbers; text is a wrong type even in the form the report writes.
    EXPECT_THROW(decodeDate(Json("2026-12-16T04:32:00Z")), DecodingError);
    EXPECT_THROW(decodeDate(Json("yesterday")), DecodingError);
    EXPECT_THROW(decodeDate(Json(true)), DecodingError);
}

TEST(JsonRules, DatesOutsideTheClockRangeAreHeldAtItsEnds) {
    // The clock holds about 292 years either side of 1970; a stored number beyond that must not
    // wrap into some other date: it reads as the nearest end of the range.
    const Date latest = decodeDate(Json(1e300));
    const Date earliest = decodeDate(Json(-1e300));
    EXPECT_GT(latest, dateFromUnixSeconds(9.2e9));
    EXPECT_LT(earliest, dateFromUnixSeconds(-8.2e9));
    for (double seconds : {1e10, 1e12, 1e300})
        EXPECT_EQ(decodeDate(Json(seconds)), latest) << seconds;
    for (double seconds : {-1.1e10, -1e300})
        EXPECT_EQ(decodeDate(Json(seconds)), earliest) << seconds;
    const double inf = std::numeric_limits<double>::infinity();
    for (double seconds : {inf, -inf})
        EXPECT_THROW(decodeDate(Json(seconds), "since"), DecodingError);
    // The far ends of what fits still read back as themselves.
    for (double seconds : {8.0e9, -9.0e9}) {
        EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(decodeDate(Json(seconds))), seconds) << seconds;
    }
}

TEST(JsonRules, StrictGettersTable) {
    const Json obj = Json::parse(R"({"i": 40, "f": 40.0, "h": 40.5, "b": true, "s": "x", "n": null,
                                     "big": 3000000000})");
    EXPECT_EQ(requireInt(obj, "i"), 40);
    EXPECT_EQ(requireInt(obj, "f"), 40);  // an integral number, written with a fraction
    EXPECT_THROW(requireInt(obj, "h"), DecodingError);
    EXPECT_THROW(requireInt(obj, "b"), DecodingError);
    EXPECT_THROW(requireInt(obj, "missing"), DecodingError);
    EXPECT_THROW(requireInt(obj, "n"), DecodingError);
    EXPECT_THROW(requireInt32(obj, "big"), DecodingError);
    EXPECT_EQ(requireInt(obj, "big"), 3000000000);
    EXPECT_DOUBLE_EQ(requireDouble(obj, "i"), 40.0);
    EXPECT_THROW(requireDouble(obj, "s"), DecodingError);
    EXPECT_TRUE(requireBool(obj, "b"));
    EXPECT_THROW(requireBool(obj, "i"), DecodingError);  // 1/0 are not Booleans
    EXPECT_EQ(requireString(obj, "s"), "x");
    EXPECT_EQ(optionalInt(obj, "missing"), std::nullopt);
    EXPECT_EQ(optionalInt(obj, "n"), std::nullopt);
    EXPECT_THROW(optionalInt(obj, "s"), DecodingError);
    EXPECT_THROW(requireInt(Json::array(), "i"), DecodingError);
}

TEST(JsonRules, AbsentOptionalsAreLeftOut) {
    Json obj = Json::object();
    putOptional(obj, "a", std::optional<int>{});
    putOptional(obj, "b", std::optional<int>{3});
    putOptionalDate(obj, "c", std::nullopt);
    EXPECT_EQ(obj, Json::parse(R"({"b": 3})"));
}

TEST(JsonRules, CaseObjectsNeedExactlyOneKnownCase) {
    EXPECT_EQ(caseObject("normal"), Json::parse(R"({"normal": {}})"));
    EXPECT_EQ(caseObject("calibration", Json{{"_0", caseObject("chargeToFull")}}),
              Json::parse(R"({"calibration": {"_0": {"chargeToFull": {}}}})"));

    const auto names = {std::string_view("normal"), std::string_view("topUp")};
    auto entry = decodeCase(Json::parse(R"({"normal": {}, "other": 1})"), names, "mode");
    EXPECT_EQ(entry.name, "normal");

    for (const char* bad : {R"({})", R"({"normal": {}, "topUp": {}})", R"({"other": {}})"}) {
        try {
            decodeCase(Json::parse(bad), names, "mode");
            ADD_FAILURE() << bad;
        } catch (const DecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    EXPECT_THROW(decodeCase(Json::parse(R"({"normal": 1})"), names, "mode"), DecodingError);
    EXPECT_THROW(decodeCase(Json::parse(R"([1])"), names, "mode"), DecodingError);

    // A type's own table of names works the same way.
    static constexpr std::array<std::string_view, 3> table = {"a", "b", "c"};
    auto c = decodeCase(Json::parse(R"({"c": {}, "z": {}})"), table, "t");
    EXPECT_EQ(c.name, "c");
    EXPECT_EQ(c.index, 2u) << "the position in the table picks the case";
    EXPECT_THROW(decodeCase(Json::parse(R"({"a": {}, "b": {}})"), table, "t"), DecodingError);
}

struct Pair {
    int a;
    bool b;
};

Pair decodePair(const Json& j) {
    return {requireInt32(j, "a"), requireBool(j, "b")};
}

TEST(JsonRules, TolerantLoaderLaysStoredKeysOverDefaults) {
    const Json defaults = Json::parse(R"({"a": 1, "b": false})");
    std::function<Pair(const Json&)> decode = decodePair;

    auto merged = decodeTolerant<Pair>(Json::parse(R"({"a": 7})"), defaults, decode);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->a, 7);
    EXPECT_FALSE(merged->b);

    // A stored value of the wrong type wins the merge, fails it, and fails the direct decode too.
    EXPECT_FALSE(decodeTolerant<Pair>(Json::parse(R"({"a": "x"})"), defaults, decode));
    EXPECT_FALSE(decodeTolerant<Pair>(Json::parse("[1, 2]"), defaults, decode));
    EXPECT_FALSE(decodeTolerant<Pair>(Json("text"), defaults, decode));
    // Only one level deep: nested objects are replaced, not merged.
    const Json nestedDefaults = Json::parse(R"({"a": 1, "b": false, "c": {"x": 1, "y": 2}})");
    std::function<Json(const Json&)> identity = [](const Json& j) { return j; };
    auto nested = decodeTolerant<Json>(Json::parse(R"({"c": {"x": 5}})"), nestedDefaults, identity);
    EXPECT_EQ((*nested)["c"], Json::parse(R"({"x": 5})"));
}

TEST(JsonRules, MalformedTextIsADecodingError) {
    EXPECT_THROW(parse("{\"a\":"), DecodingError);
    // Well-formed but beyond what a number can hold.
    EXPECT_THROW(parse("{\"since\": 1e400}"), DecodingError);
    EXPECT_EQ(parse("{\"a\":1}")["a"], 1);
}

}  // namespace
}  // namespace tw::core::json
