#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unordered_set>

#include "smc/FourCC.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::smc {
namespace {

struct PackCase {
    std::string name;
    std::uint32_t raw;
    std::string back;  // FourCC::string() of the packed value
};

TEST(FourCCTest, PacksBigEndianPaddedWithSpacesAndCutAfterFourBytes) {
    const PackCase cases[] = {
        {"ACLC", 0x41434C43, "ACLC"},
        {"ui8", 0x75693820, "ui8 "},  // three characters gain a trailing space
        {"ui8 ", 0x75693820, "ui8 "},
        {"CHTEX", 0x43485445, "CHTE"},  // the fifth character is dropped
        {"", 0x20202020, "    "},
        {"#KEY", 0x234B4559, "#KEY"},
        {"flt ", 0x666C7420, "flt "},
        // UTF-8 counts in bytes: "é" is two of them, and a character cut in half decodes as the
        // replacement character.
        {"\xC3\xA9"
         "ab",
         0xC3A96162,
         "\xC3\xA9"
         "ab"},
        {"ab\xE2\x82\xAC", 0x6162E282, "ab\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FourCC code(c.name);
        EXPECT_EQ(code.raw, c.raw);
        EXPECT_EQ(code.string(), c.back);
        EXPECT_EQ(FourCC(c.raw), code);
    }
}

TEST(FourCCTest, InvalidBytesBecomeOneReplacementEachWithoutEatingValidOnes) {
    const std::string r = "\xEF\xBF\xBD";
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0xFF414243, r + "ABC"},           // a byte that never starts a sequence
        {0x41C34243, "A" + r + "BC"},      // a lead byte followed by ASCII
        {0xE0804141, r + r + "AA"},        // overlong three-byte lead: both bytes invalid
        {0xF0908041, r + "A"},             // four-byte sequence cut short by ASCII
        {0xF0908080, "\xF0\x90\x80\x80"},  // a whole four-byte character (U+10000)
        {0x00414243, std::string("\0ABC", 4)},
    };
    for (const auto& [raw, expected] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(FourCC(raw).string(), expected);
    }
}

TEST(FourCCTest, LiteralEqualityAndHashFollowTheRawValue) {
    FourCC literal = "CH0B";
    EXPECT_EQ(literal, FourCC(0x43483042u));
    EXPECT_NE(literal, FourCC("CH0C"));
    static_assert(FourCC("ACLC").raw == 0x41434C43);

    std::unordered_set<FourCC> set = {"CHTE", "CHIE", FourCC(std::string("CHTE"))};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(FourCC(0x43485445u)));
}

TEST(SMCRecordTest, RequestBytesSitAtTheirOffsetsInHostOrder) {
    SMCRecord record;
    record.key = FourCC("B0AV").raw;
    record.keyDataSize = 2;
    record.keyDataType = FourCC("ui16").raw;
    record.keyDataAttributes = 0xC0;
    record.result = 0x84;
    record.command = static_cast<std::uint8_t>(SMCCommand::keyInfo);
    record.index = 0x01020304;
    record.bytes[0] = 0xAB;
    record.bytes[31] = 0xCD;

    std::uint8_t raw[80];
    static_assert(sizeof(raw) == kSMCRecordSize);
    std::memcpy(raw, &record, sizeof(raw));
    // Little-endian host: the key's last character comes first.
    EXPECT_EQ(raw[0], 'V');
    EXPECT_EQ(raw[3], 'B');
    for (int i = 4; i < 28; ++i) EXPECT_EQ(raw[i], 0) << i;
    EXPECT_EQ(raw[28], 2);
    EXPECT_EQ(raw[32], '6');
    EXPECT_EQ(raw[35], 'u');
    EXPECT_EQ(raw[36], 0xC0);
    EXPECT_EQ(raw[40], 0x84);
    EXPECT_EQ(raw[42], 9);
    EXPECT_EQ(raw[44], 0x04);
    EXPECT_EQ(raw[47], 0x01);
    EXPECT_EQ(raw[48], 0xAB);
    EXPECT_EQ(raw[79], 0xCD);
}

}  // namespace
}  // namespace tw::smc
