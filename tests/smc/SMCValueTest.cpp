/*
 * Checks how raw SMC bytes turn into numbers, when two values are equal, and which keys the key
 * list holds. Decoding is driven by a table: each row gives a type name, bytes and a byte order,
 * together with the answers expected from the integer and the numeric decoder. Both decoders run
 * on every row, so a row also proves where one of them has to give nothing. The remaining tests
 * change one field at a time and compare the key list in order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "smc/SMCKeys.hpp"
#include "smc/SMCValue.hpp"

namespace tw::smc {
namespace {

constexpr auto big = SMCByteOrder::big;
constexpr auto little = SMCByteOrder::little;

// One row of the decoding table. An empty optional is an expectation too: that decoder must refuse
// the input. In the rows below, signed, fixed-point and float types never have an integer.
struct DecodeCase {
    const char* type;
    std::vector<std::uint8_t> bytes;
    SMCByteOrder order;
    std::optional<std::uint64_t> integer;
    std::optional<double> numeric;
};

// Names a row in a failure message by type, order and bytes. The quotes make a trailing space
// visible, and the bytes print in decimal, so 0x1E shows as 30.
std::string describe(const DecodeCase& c) {
    std::string s = "\"" + std::string(c.type) + "\" " + (c.order == big ? "big" : "little") + ":";
    for (auto b : c.bytes) s += " " + std::to_string(b);
    return s;
}

TEST(SMCValueTest, DecodersFollowTheTypeTable) {
    // Worked rows: "ui16" 01 02 is 1 * 256 + 2 = 258 in big order and 2 * 256 + 1 = 513 in little.
    // "sp78" 1E 80 is 7808 / 256 = 30.5, and FF 80 is -128 / 256 = -0.5 because the type is
    // signed. "fpe2" divides by 4 without a sign, so 00 08 gives 2 and FF FF gives 65535 / 4 =
    // 16383.75. "flt " 00 00 80 3F is read from its last byte as 0x3F800000, which is 1.0.
    const DecodeCase cases[] = {
        // Unsigned integers in the value's byte order.
        {"ui8 ", {0xFE}, big, 254, 254.0},
        {"flag", {0x01}, little, 1, 1.0},
        {"ui16", {0x01, 0x02}, big, 258, 258.0},
        {"ui16", {0x01, 0x02}, little, 513, 513.0},
        {"ui32", {0x01, 0x00, 0x00, 0x00}, little, 1, 1.0},
        {"ui32", {0x00, 0x00, 0x01, 0x00}, big, 256, 256.0},
        {"ui64", {0, 0, 0, 0, 0, 0, 0x01, 0x00}, big, 256, 256.0},
        {"ui64", {0x02, 0, 0, 0, 0, 0, 0, 0}, little, 2, 2.0},
        {"ui32", {0x01, 0x02, 0x03, 0x04, 0x05}, big, 0x01020304, 16909060.0},  // extra ignored
        // "hex_" takes what there is, up to eight bytes.
        {"hex_", {0x08}, little, 8, 8.0},
        {"hex_", {0x01, 0x02, 0x03}, big, 0x010203, 66051.0},
        {"hex_", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, big, 0x0102030405060708, 72623859790382856.0},
        {"hex_", {}, big, std::nullopt, std::nullopt},
        // Too few bytes.
        {"ui8 ", {}, little, std::nullopt, std::nullopt},
        {"ui16", {0x01}, big, std::nullopt, std::nullopt},
        {"ui32", {0x01, 0x02}, little, std::nullopt, std::nullopt},
        {"ui64", {1, 2, 3, 4, 5, 6, 7}, big, std::nullopt, std::nullopt},
        // Signed integers: numeric only.
        {"si8 ", {0xFF}, big, std::nullopt, -1.0},
        {"si16", {0xFF, 0xFE}, big, std::nullopt, -2.0},
        {"si16", {0xFE, 0xFF}, little, std::nullopt, -2.0},
        {"si32", {0xFF, 0xFF, 0xFF, 0xFE}, big, std::nullopt, -2.0},
        {"si32", {0x10, 0x27, 0x00, 0x00}, little, std::nullopt, 10000.0},
        {"si8 ", {}, big, std::nullopt, std::nullopt},
        {"si16", {0xFF}, big, std::nullopt, std::nullopt},
        {"si32", {0xFF, 0xFF, 0xFF}, little, std::nullopt, std::nullopt},
        // Fixed point is big-endian whatever the value says.
        {"sp78", {0x1E, 0x80}, big, std::nullopt, 30.5},
        {"sp78", {0x1E, 0x80}, little, std::nullopt, 30.5},
        {"sp78", {0xFF, 0x80}, little, std::nullopt, -0.5},
        {"fpe2", {0x00, 0x08}, little, std::nullopt, 2.0},
        {"fpe2", {0xFF, 0xFF}, big, std::nullopt, 16383.75},
        {"sp78", {0x1E}, big, std::nullopt, std::nullopt},
        {"fpe2", {0x00}, big, std::nullopt, std::nullopt},
        // Floats are little-endian whatever the value says.
        {"flt ", {0x00, 0x00, 0x80, 0x3F}, big, std::nullopt, 1.0},
        {"flt ", {0x00, 0x00, 0x80, 0x3F}, little, std::nullopt, 1.0},
        {"flt ", {0x00, 0x00, 0xF4, 0x41, 0xAA}, little, std::nullopt, 30.5},
        {"flt ", {0x00, 0x00, 0x80}, little, std::nullopt, std::nullopt},
        // Type names are exact: case and the trailing space count.
        {"ui8", {0x01}, big, std::nullopt, std::nullopt},
        {"UI16", {0x01, 0x02}, big, std::nullopt, std::nullopt},
        {"flt", {0x00, 0x00, 0x80, 0x3F}, little, std::nullopt, std::nullopt},
        {"ch8*", {0x41, 0x42}, big, std::nullopt, std::nullopt},
        {"", {0x01}, big, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c));
        // The key is the same in every row, so the differences in the answers come from type,
        // bytes and order alone.
        const SMCValue value{"TEST", c.type, c.bytes, c.order};
        EXPECT_EQ(value.integerValue(), c.integer);
        EXPECT_EQ(value.numericValue(), c.numeric);
    }
}

TEST(SMCValueTest, EqualityComparesAllFourFields) {
    // Each unequal value below differs from this one in a single field, so leaving any field out
    // of the comparison would fail one line.
    const SMCValue base{"B0AV", "ui16", {0x31, 0x6A}, little};
    EXPECT_EQ(base, (SMCValue{"B0AV", "ui16", {0x31, 0x6A}, little}));
    EXPECT_NE(base, (SMCValue{"B0AC", "ui16", {0x31, 0x6A}, little}));
    EXPECT_NE(base, (SMCValue{"B0AV", "si16", {0x31, 0x6A}, little}));
    EXPECT_NE(base, (SMCValue{"B0AV", "ui16", {0x6A, 0x31}, little}));
    EXPECT_NE(base, (SMCValue{"B0AV", "ui16", {0x31, 0x6A}, big}));
    // The chip decides the order: on Apple silicon 01 00 in a "ui16" reads as 1, on Intel as 256.
    EXPECT_EQ(byteOrderFor(MacChip::appleSilicon), little);
    EXPECT_EQ(byteOrderFor(MacChip::intel), big);
}

TEST(SMCKeysTest, AllListsTheEighteenKeysInTheirOrder) {
    // The order counts as well as the content, so adding, removing or moving a key means changing
    // this list too.
    const std::vector<std::string_view> expected = {"CHTE", "CHIE", "CH0B", "CH0C", "CH0I", "CH0J",
                                                    "BCLM", "ACLC", "TB0T", "BRSC", "B0AC", "B0AV",
                                                    "ID0R", "VD0R", "PSTR", "PDBR", "MSLD", "ACIN"};
    EXPECT_EQ(std::vector<std::string_view>(SMCKeys::all.begin(), SMCKeys::all.end()), expected);
    // These tie three named constants to their keys, which the list comparison above cannot do.
    EXPECT_EQ(SMCKeys::magSafeLED, "ACLC");
    EXPECT_EQ(SMCKeys::adapterSwitchJ, "CH0J");
    EXPECT_EQ(SMCKeys::adapterVoltage, "VD0R");
}

}  // namespace
}  // namespace tw::smc
