#include <gtest/gtest.h>

#include <string>

#include "platform/json/BoundedJson.hpp"

namespace tw::platform::json {
namespace {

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
            EXPECT_TRUE(parsed.value.is_discarded());
        }
    }
}

TEST(BoundedJsonTest, KeepsTheOrderOfKeys) {
    BoundedParse parsed = parseBounded(R"({"z":1,"a":{"y":2,"b":3}})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value.dump(), R"({"z":1,"a":{"y":2,"b":3}})");
}

}  // namespace
}  // namespace tw::platform::json
