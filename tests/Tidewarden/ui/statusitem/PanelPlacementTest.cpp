/*
 * Checks where the panel goes for a given content size, icon rectangle and available area, using
 * plain geometry with no window. The panel keeps 6 from the icon and 8 from the screen edges.
 */
#include <gtest/gtest.h>

#include "Tidewarden/ui/statusitem/PanelPlacement.hpp"

namespace tw::statusitem {
namespace {

// A 1280 x 800 screen whose top 24 points are the panel bar.
const QRectF kScreen(0, 24, 1280, 776);

TEST(PanelPlacementTest, HeightCap) {
    const QRectF tall(0, 0, 1280, 800);
    // 800 less the gap of 6 and the margin of 8 leaves 786. Content that just fits needs no cap,
    // hence nullopt at 786.
    EXPECT_EQ(panelHeightCap(900, tall), 786);
    EXPECT_EQ(panelHeightCap(786, tall), std::nullopt);
    EXPECT_EQ(panelHeightCap(400, tall), std::nullopt);
    EXPECT_EQ(panelFrame({360, 900}, QRectF(600, 0, 22, 22), tall).height(), 786);
}

TEST(PanelPlacementTest, Frames) {
    struct Case {
        const char* name;
        QSizeF content;
        QRectF anchor;
        QRectF frame;
    };
    // The first icon's centre is 611, and 611 - 180 gives x 431; width 361 gives 430.5, rounded to
    // 431. Near the right edge x stops at 1280 - 360 - 8 = 912.
    const Case cases[] = {
        {"centred 6 below the icon", {360, 400}, {600, 0, 22, 24}, {431, 30, 360, 400}},
        {"halves round away from zero", {361, 400}, {600, 0, 22, 24}, {431, 30, 361, 400}},
        {"icon 100 from the right edge", {360, 400}, {1180, 0, 22, 24}, {912, 30, 360, 400}},
        {"left edge", {360, 400}, {0, 0, 22, 24}, {8, 30, 360, 400}},
        {"icon above the available area", {360, 400}, {600, 0, 22, 20}, {431, 30, 360, 400}},
        {"tray at the bottom: above the icon",
         {360, 400},
         {1200, 776, 22, 24},
         {912, 370, 360, 400}},
        {"click point only", {360, 400}, {700, 10, 1, 1}, {521, 30, 360, 400}},
        {"content taller than the room", {360, 900}, {600, 0, 22, 24}, {431, 30, 360, 762}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panelFrame(c.content, c.anchor, kScreen), c.frame);
    }
}

TEST(PanelPlacementTest, WiderThanTheRoomKeepsTheRightMargin) {
    const QRectF narrow(0, 0, 300, 800);
    // Both margins cannot hold here; the right one wins and x becomes -68.
    EXPECT_EQ(panelFrame({360, 400}, QRectF(100, 0, 22, 22), narrow).x(), 300 - 360 - 8);
}

}  // namespace
}  // namespace tw::statusitem
