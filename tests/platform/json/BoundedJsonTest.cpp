/*
 * Holds parseBounded to two promises: it refuses text nested deeper than 64 levels, and otherwise
 * agrees with the JSON library's own parser. One table pins the error texts, and another uses the
 * library as the reference, so no expected values are written by hand. A refused text gives a
 * reason and a discarded value; an accepted one gives an empty reason.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json/BoundedJson.hpp"

namespace tw::platform::json {
namespace {

// Wraps the inner text in that many arrays, so nested(2) is [[1]] and the nesting is exactly the
// number given.
std::string nested(std::size_t levels, const std::string& inside = "1") {
    return std::string(levels, '[') + inside + std::string(levels, ']');
}

struct ParseCase {
    std::string name;
    std::string text;
    std::string error;  // empty: parsed
};

TEST(BoundedJsonTest, ParsesWhatIsWithinTheBoundAndRefusesTheRestWithItsReason) {
    const std::string deep = "nests more than 64 levels deep";
    // The bound is inclusive: 64 levels parse and 65 do not. When a text is both too deep and
    // malformed, depth is the reason given if it is met first, as with 70 open brackets before a
    // stray brace.
    const std::vector<ParseCase> cases = {
        {"object", R"({"a":[1,2.5,"x",null,true],"b":{"c":-3}})", ""},
        {"exactly the bound", nested(64), ""},
        {"one level too deep", nested(65), deep},
        {"far too deep and never closed", std::string(100000, '['), deep},
        {"too deep before a syntax error", nested(70, "}"), deep},
        {"syntax error", R"({"a":})", "is not JSON"},
        {"trailing text", R"({"a":1} x)", "is not JSON"},
        {"empty", "", "is not JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundedParse parsed = parseBounded(c.text);
        EXPECT_EQ(parsed.error, c.error);
        EXPECT_EQ(parsed.ok(), c.error.empty());
        if (c.error.empty()) {
            EXPECT_EQ(parsed.value, OrderedJson::parse(c.text));
        } else {
            // A discarded value is distinct from JSON null, so a failure cannot be mistaken for
            // the valid text null.
            EXPECT_TRUE(parsed.value.is_discarded());
        }
    }
}

TEST(BoundedJsonTest, KeepsTheOrderOfKeys) {
    // Neither object has its keys in alphabetical order, so a parser that sorted them would fail.
    BoundedParse parsed = parseBounded(R"({"z":1,"a":{"y":2,"b":3}})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value.dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

// The value is the one the library's own parser builds from the same text, key order included:
// repeated keys (first place, last value), dictionaries that grow while holding dictionaries,
// containers closed and reopened at one level, every kind of scalar, and texts that are not JSON.
TEST(BoundedJsonTest, BuildsTheValueTheLibrarysOwnParserBuilds) {
    std::string wide = "{";
    for (int i = 0; i < 40; ++i) {
        if (i > 0) wide += ",";
        wide += "\"key number " + std::to_string(i) + "\":";
        // Members 0, 7, 14, 21, 28 and 35 hold objects and the others numbers, so the outer object
        // keeps growing after nested ones are stored.
        wide += i % 7 == 0 ? R"({"inner":[1,{"deep":"x"}],"n":null})" : std::to_string(i);
    }
    wide += "}";
    const std::vector<std::string> texts = {
        R"({"a":1,"b":2,"a":3})",
        R"({"a":{"x":1},"b":[],"a":{"y":2},"c":{}})",
        R"({"o":{"a":1,"a":{"b":1,"b":2}}})",
        R"([{"a":1},{"b":2},[],[[]],{"c":[3,4]},{}])",
        wide,
        R"({"s":"esc \" \\ \n \u00e9 \ud83d\ude00","t":true,"f":false,"n":null})",
        R"([0,-0,1.5,-2e-3,18446744073709551615,18446744073709551616,-9223372036854775808])",
        R"("just a string")",
        "42",
        "null",
        R"({"a":1,"a":})",
        R"([1,2)",
        "\"\xff\"",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // The last argument turns exceptions off: invalid text comes back as a discarded value,
        // and the library itself decides which branch below applies.
        const OrderedJson expected = OrderedJson::parse(text, nullptr, false);
        BoundedParse parsed = parseBounded(text);
        if (expected.is_discarded()) {
            EXPECT_EQ(parsed.error, "is not JSON");
            EXPECT_TRUE(parsed.value.is_discarded());
        } else {
            ASSERT_TRUE(parsed.ok()) << parsed.error;
            EXPECT_EQ(parsed.value, expected);
            // Equality takes 1 and 1.0 for the same number, but they print differently, so the
            // printed form also pins the number types.
            EXPECT_EQ(parsed.value.dump(), expected.dump());
        }
    }
}

}  // namespace
}  // namespace tw::platform::json
