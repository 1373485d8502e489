/*
 * Checks the arithmetic that turns a pointer position into a limit, and the drag state built on
 * it, without any widget. LimitTrack maps x to a value and back, snapping and clamping on the way.
 * LimitDrag holds a draft between begin() and the end or abandonment of the drag.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "Tidewarden/ui/design/LimitControl.hpp"

namespace tw::design {
namespace {

constexpr std::array<int, 2> kSnaps = {50, 60};

TEST(LimitTrack, PicksSnapsAndKeepsTheValueInItsRange) {
    // A 0 … 100 scale over a 200 pt track with a 10 pt inset; limits 30 … 90, snapping to 50, 60.
    const LimitTrack track{30, 90, 0, 100, 10, kSnaps};
    struct Case {
        const char* what;
        qreal x;
        int expected;
    };
    // The inset applies at both ends, leaving 200 - 2 * 10 = 180 for the scale. So x = 101.8 means
    // 51, one away from 50, and snaps, while x = 103.6 means 52 and stays.
    const Case cases[] = {
        {"the inset start is the scale's lower end, kept in range", 10, 30},
        {"within two of a snap point snaps", 10 + 0.51 * 180, 50},
        {"two away does not snap", 10 + 0.52 * 180, 52},
        {"past the end is the scale's upper end, kept in range", 500, 90},
        {"a pointer far past the end is the upper end", std::numeric_limits<qreal>::infinity(), 90},
        {"a pointer that is not a number is the lower end", std::numeric_limits<qreal>::quiet_NaN(),
         30},
    };
    for (const auto& c : cases) EXPECT_EQ(track.valueAt(c.x, 200), c.expected) << c.what;
    EXPECT_DOUBLE_EQ(track.position(50, 200), 100);
    EXPECT_DOUBLE_EQ(track.position(0, 200), 10);
    // 88 + 5 = 93 is cut to the upper limit of 90.
    EXPECT_EQ(track.stepped(88, 5), 90);
    EXPECT_EQ(track.stepped(std::numeric_limits<int>::max(), 1), 90) << "no overflow";
}

TEST(LimitDrag, DraftsOnlyWithinADragAndAnAbandonedDragCommitsNothing) {
    LimitDrag drag(LimitTrack{0, 100, 0, 100, 0, kSnaps});
    const auto outside = drag.move(50, 100);
    EXPECT_FALSE(outside.drafted) << "a move without a press drafts nothing";
    EXPECT_FALSE(drag.draft());
    EXPECT_EQ(drag.end(), std::nullopt);

    const auto first = drag.begin(50, 100);
    EXPECT_TRUE(first.drafted && first.changed && first.snapped);
    // 50.2 still rounds to 50, so the draft is reported again but neither as a change nor as a new
    // snap.
    const auto same = drag.move(50.2, 100);
    EXPECT_TRUE(same.drafted) << "every change of a drag is a draft";
    EXPECT_FALSE(same.changed || same.snapped);
    EXPECT_TRUE(drag.abandon());
    EXPECT_FALSE(drag.isDragging());
    EXPECT_FALSE(drag.draft());
    EXPECT_FALSE(drag.abandon()) << "only once";
    EXPECT_EQ(drag.end(), std::nullopt) << "the release after an abandoned drag commits nothing";
    EXPECT_FALSE(drag.move(70, 100).drafted);
}

}  // namespace
}  // namespace tw::design
