/*
 * Checks which apps get a chart colour and which colour each one gets. appColorMap() takes rows
 * ordered largest first, picks up to five of them, and hands out the palette in the order of their
 * names, keyed by id. Size therefore decides who is coloured, and the name decides the colour.
 */
#include <gtest/gtest.h>

#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::dashboard {
namespace {

// The id is derived from the name, so it must be built before the name is moved from. Tests look
// colours up by this "id." form.
core::AppEnergyUsage row(std::string name, std::optional<double> watts, double cpu = 0) {
    core::AppEnergyUsage usage;
    usage.id = "id." + name;
    usage.name = std::move(name);
    usage.watts = watts;
    usage.cpuPercent = cpu;
    usage.isApp = true;
    return usage;
}

TEST(AppColorMap, PaletteIsTheFiveToneColours) {
    const auto& p = appColorPalette();
    EXPECT_EQ(p[0], design::Palette::accent());
    EXPECT_EQ(p[1], design::Color(0x9353D3, 0xA66DE0));
    EXPECT_EQ(p[2], design::Color(0x17C964, 0x17C964));
    EXPECT_EQ(p[3], design::Color(0xFF383C, 0xDB3B3E));
    EXPECT_EQ(p[4], design::Color(0x71717A, 0xA1A1AA));
}

TEST(AppColorMap, FiveLargestWithWattsColouredByNameInCodePointOrder) {
    // Largest first, as the monitor orders them; "Zed" sorts before "apple" by code point, and
    // "Éclair" (U+00C9) after both.
    const std::vector<core::AppEnergyUsage> rows = {
        row("apple", 9), row("Éclair", 8), row("NoReading", std::nullopt, 90),
        row("Zed", 7),   row("Mail", 6),   row("Books", 5),
        row("Sixth", 4)};
    const auto colors = appColorMap(rows);
    const auto& p = appColorPalette();
    ASSERT_EQ(colors.size(), 5u);
    // 'Z' is 0x5A and 'a' is 0x61, so Zed precedes apple; an ordering that ignored case would swap
    // their colours.
    EXPECT_EQ(colors.at("id.Books"), p[0]);
    EXPECT_EQ(colors.at("id.Mail"), p[1]);
    EXPECT_EQ(colors.at("id.Zed"), p[2]);
    EXPECT_EQ(colors.at("id.apple"), p[3]);
    EXPECT_EQ(colors.at("id.Éclair"), p[4]);
    // Sixth has a reading, but five larger ones come before it. NoReading is passed over despite
    // its 90 % processor share and uses up no place, or Books would have been left out.
    EXPECT_FALSE(colors.contains("id.Sixth"));
    EXPECT_FALSE(colors.contains("id.NoReading"));
}

TEST(AppColorMap, ASwapOfPlacesKeepsColoursAndEqualNamesKeepTheirOrder) {
    std::vector<core::AppEnergyUsage> rows = {row("B", 5), row("A", 4), row("C", 3)};
    const auto before = appColorMap(rows);
    // The rows now run C, A, B, yet by name they are still A, B, C, so a change of rank leaves the
    // chart's colours alone.
    std::swap(rows[0], rows[2]);
    EXPECT_EQ(appColorMap(rows), before);

    auto twin = row("Same", 3);
    // Same name but its own id, so both rows get an entry; the one listed first takes the earlier
    // colour.
    twin.id = "second";
    const std::vector<core::AppEnergyUsage> twins = {row("Same", 4), twin};
    const auto colors = appColorMap(twins);
    EXPECT_EQ(colors.at("id.Same"), appColorPalette()[0]);
    EXPECT_EQ(colors.at("second"), appColorPalette()[1]);
}

// Where the system reports no energy for any process, the rows compare by processor share, and
// so do the colours: the five largest shares get them, as the five largest by watts would.
TEST(AppColorMap, WithoutAnyWattsReadingTheLargestProcessorSharesAreColoured) {
    const std::vector<core::AppEnergyUsage> rows = {
        row("Zed", std::nullopt, 100),  row("Mail", std::nullopt, 60),
        row("Books", std::nullopt, 30), row("Alpha", std::nullopt, 20),
        row("Cal", std::nullopt, 10),   row("Sixth", std::nullopt, 6)};
    const auto colors = appColorMap(rows);
    const auto& p = appColorPalette();
    ASSERT_EQ(colors.size(), 5u);
    // By name the five are Alpha, Books, Cal, Mail, Zed, so Zed gets the last colour although its
    // share is the largest.
    EXPECT_EQ(colors.at("id.Alpha"), p[0]);
    EXPECT_EQ(colors.at("id.Zed"), p[4]);
    EXPECT_FALSE(colors.contains("id.Sixth"));
    // No rows give an empty map.
    EXPECT_TRUE(appColorMap(std::span<const core::AppEnergyUsage>{}).empty());
}

}  // namespace
}  // namespace tw::dashboard
