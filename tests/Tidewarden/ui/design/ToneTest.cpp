/*
 * Pins the colours of the status tones: which tone each emphasis turns into, the exact light and
 * dark value of each tone's foreground, soft and solid colour, and which of these must equal a
 * palette entry. The literal table catches a changed shade, and the comparisons with the palette
 * catch two shared colours drifting apart. A deliberate colour change may therefore need edits in
 * both.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Tone.hpp"

namespace tw::design {
namespace {

// QColor::name() writes lower-case digits, so "#0466c8" is raised to "#0466C8" to match the table.
// HexRgb leaves the alpha out of the comparison.
std::string hex(const QColor& c) {
    return c.name(QColor::HexRgb).toUpper().toStdString();
}

TEST(Tone, DrawsEachEmphasisWithTheToneOfTheSameSense) {
    using E = present::Emphasis;
    const struct {
        E emphasis;
        Tone expected;
    } cases[] = {
        {E::success, Tone::success}, {E::warning, Tone::warning}, {E::processing, Tone::processing},
        {E::danger, Tone::danger},   {E::neutral, Tone::neutral}, {E::info, Tone::info},
        {E::primary, Tone::primary},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tone(c.emphasis), c.expected) << c.expected.name();
    }
}

TEST(Tone, EveryToneHasItsThreeColourPairs) {
    struct Case {
        Tone tone;
        const char* foregroundLight;
        const char* foregroundDark;
        const char* softLight;
        const char* softDark;
        const char* solidLight;
        const char* solidDark;
    };
    const Case cases[] = {
        {Tone::success, "#12A150", "#45D483", "#DCF7E8", "#10301F", "#17C964", "#17C964"},
        {Tone::warning, "#B4761A", "#F7B750", "#FDF0D9", "#3A2C12", "#F5A524", "#F7B750"},
        {Tone::processing, "#7E3AC2", "#C8A1F0", "#F1E8FA", "#2A1D3A", "#9353D3", "#A66DE0"},
        {Tone::danger, "#D92C30", "#F26A6D", "#FFE4E4", "#3A1617", "#FF383C", "#DB3B3E"},
        {Tone::neutral, "#52525B", "#D4D4D8", "#EBEBEC", "#27272A", "#71717A", "#A1A1AA"},
        {Tone::info, "#0466C8", "#66AAF9", "#E1EFFE", "#0B2741", "#0485F7", "#0485F7"},
        {Tone::primary, "#0466C8", "#66AAF9", "#E1EFFE", "#0B2741", "#0485F7", "#0485F7"},
    };
    // A tone added to allCases stops the test here until it gets a row of its own.
    ASSERT_EQ(std::size(cases), Tone::allCases.size());
    for (const auto& c : cases) {
        const auto name = c.tone.name();
        EXPECT_EQ(hex(c.tone.foreground().resolve(Appearance::light)), c.foregroundLight) << name;
        EXPECT_EQ(hex(c.tone.foreground().resolve(Appearance::dark)), c.foregroundDark) << name;
        EXPECT_EQ(hex(c.tone.soft().resolve(Appearance::light)), c.softLight) << name;
        EXPECT_EQ(hex(c.tone.soft().resolve(Appearance::dark)), c.softDark) << name;
        EXPECT_EQ(hex(c.tone.solid().resolve(Appearance::light)), c.solidLight) << name;
        EXPECT_EQ(hex(c.tone.solid().resolve(Appearance::dark)), c.solidDark) << name;
    }
}

TEST(Tone, SharesThePalettesColoursWhereItNamesThem) {
    // A neutral pill and a secondary button plate are the same grey; info plates and accent
    // marks are the accent's.
    EXPECT_EQ(Tone(Tone::neutral).soft(), Palette::fill());
    EXPECT_EQ(Tone(Tone::info).soft(), Palette::accentSoft());
    EXPECT_EQ(Tone(Tone::primary).solid(), Palette::accent());
    // Only the dark halves are shared, #F7B750 in both; in light the two are #B4761A and #F5A524.
    EXPECT_EQ(Tone(Tone::warning).foreground().dark(), Tone(Tone::warning).solid().dark());
    // Goes through the three getters by member pointer: info and primary must match in each, in
    // both appearances.
    for (auto column : {&Tone::foreground, &Tone::soft, &Tone::solid}) {
        EXPECT_EQ((Tone(Tone::info).*column)(), (Tone(Tone::primary).*column)());
    }
}

}  // namespace
}  // namespace tw::design
