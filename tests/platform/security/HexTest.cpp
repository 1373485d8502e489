/*
 * Checks toHex and fromHex on the same four bytes, chosen to include a leading zero digit, letters
 * and the extremes 0x00 and 0xff.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/security/Crypto.hpp"

namespace tw::platform::security::crypto {
namespace {

TEST(Hex, WritesTwoDigitsPerByteInEitherCaseWithAnOptionalSeparator) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x0a, 0xb1, 0xff};
    EXPECT_EQ(toHex(bytes), "000ab1ff");
    EXPECT_EQ(toHex(bytes, HexCase::upper), "000AB1FF");
    EXPECT_EQ(toHex(bytes, HexCase::lower, " "), "00 0a b1 ff");
    EXPECT_EQ(toHex(bytes, HexCase::upper, "-"), "00-0A-B1-FF");
    EXPECT_EQ(toHex(std::vector<std::uint8_t>{0x7c}, HexCase::upper, " "), "7C")
        << "no separator after one byte";
    EXPECT_EQ(toHex({}, HexCase::lower, " "), "");
}

TEST(Hex, ReadsExactlyTheBytesAskedForInEitherCase) {
    std::array<std::uint8_t, 4> out{};
    // The size of the output array sets the length the text must have: 4 bytes need exactly 8
    // digits.
    ASSERT_TRUE(fromHex("000aB1Ff", out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0x00, 0x0a, 0xb1, 0xff}));

    struct Case {
        const char* text;
        const char* why;
    };
    // "000ab1fg" and "+00ab1ff" have the right length of 8, so it is the character that refuses
    // them; the other texts have 7, 10, 11 and 0 characters.
    for (const auto& c : {Case{"000ab1f", "a digit short"}, Case{"000ab1ff00", "a byte too many"},
                          Case{"000ab1fg", "not a digit"}, Case{"00 0a b1 ff", "separators"},
                          Case{"+00ab1ff", "a sign"}, Case{"", "nothing"}}) {
        std::array<std::uint8_t, 4> bytes{};
        EXPECT_FALSE(fromHex(c.text, bytes)) << c.why;
    }
}

}  // namespace
}  // namespace tw::platform::security::crypto
