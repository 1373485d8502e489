/*
 * Checks the arithmetic that turns a pointer position into a whole slider value and back, then a
 * slider widget that has to agree with it. The geometry cases call plain functions and start no
 * application. The widget cases send mouse and key events and read two signal spies: drafts go out
 * during a drag, and a commit follows when the button is let go. No gesture here changes the
 * slider's own value; that takes a call to setValue().
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"

namespace tw::design {
namespace {

struct DragCase {
    const char* what;
    qreal x;
    qreal width;
    int lower;
    int upper;
    int expected;
};

// The knob's centre runs from 9 to width - 9, so a track of 218 has a run of 200. At x = 109 the
// fraction is (109 - 9) / 200 = 0.5 and the value 20 + 0.5 * 80 = 60. The two halves are 2.5 and
// -5 + 2.5 = -2.5. A width of 19 leaves a run of 1: x = 9.5 gives 0.5 and so 5, while x = 12 gives
// 3, held at 1.
TEST(SliderGeometry, DragValueUnderThePointer) {
    const DragCase cases[] = {
        {"left end of the knob's run", 9, 218, 20, 100, 20},
        {"middle", 109, 218, 20, 100, 60},
        {"right end of the knob's run", 209, 218, 20, 100, 100},
        {"left of the run clamps", 2, 218, 20, 100, 20},
        {"right of the run clamps", 216, 218, 20, 100, 100},
        {"a half rounds away from zero", 9 + 100, 218, 0, 5, 3},
        {"a negative half rounds away from zero", 9 + 100, 218, -5, 0, -3},
        {"equal ends give the lower end", 150, 218, 50, 50, 50},
        {"a narrow track takes the raw offset", 9.5, 19, 0, 10, 5},
        {"a narrow track past one clamps", 12, 19, 0, 10, 10},
        {"a pointer that is not a number gives the lower end",
         std::numeric_limits<qreal>::quiet_NaN(), 218, 20, 100, 20},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SliderGeometry::track(c.lower, c.upper).valueAt(c.x, c.width), c.expected)
            << c.what;
    }
}

TEST(SliderGeometry, KnobAndFillFollowTheValue) {
    EXPECT_DOUBLE_EQ(SliderGeometry::track(20, 100).position(20, 218), 9);
    EXPECT_DOUBLE_EQ(SliderGeometry::track(20, 100).position(60, 218), 109);
    EXPECT_DOUBLE_EQ(SliderGeometry::track(20, 100).position(100, 218), 209);
    // Equal ends put the knob at the trailing end; a value outside the range is not clamped.
    EXPECT_DOUBLE_EQ(SliderGeometry::track(50, 50).position(50, 218), 209);
    // (120 - 20) / (100 - 20): a caller that needs a fraction from 0 to 1 has to clamp it.
    EXPECT_DOUBLE_EQ(SliderGeometry::track(20, 100).fraction(120), 1.25);
    // The fill never gets thinner than its own height.
    EXPECT_DOUBLE_EQ(SliderGeometry::fillWidth(2), 6);
    EXPECT_DOUBLE_EQ(SliderGeometry::fillWidth(109), 109);
    // A step is held at both ends: 101 becomes 100, 19 becomes 20, and 10 + 1 = 11, still below
    // the range, becomes 20.
    EXPECT_EQ(SliderGeometry::track(20, 100).stepped(100, 1), 100);
    EXPECT_EQ(SliderGeometry::track(20, 100).stepped(20, -1), 20);
    EXPECT_EQ(SliderGeometry::track(20, 100).stepped(10, 1), 20);
}

// Members are built in the order they stand: the application, then the slider, then the spies that
// connect to it. At 218 wide one unit is 200 / 80 = 2.5 pixels, so the starting value 80 puts the
// knob at 9 + 60 * 2.5 = 159.
class SliderTest : public ::testing::Test {
  protected:
    void SetUp() override { slider.resize(218, 22); }
    QApplication& app = testing::designApp();  // before any widget
    BrimSlider slider{80, 20, 100};
    QSignalSpy drafts{&slider, &BrimSlider::drafted};
    QSignalSpy commits{&slider, &BrimSlider::committed};
};

// The press at x = 9 drafts 20, each move to 109 drafts 60, and the release adds the commit and
// the empty draft. The knob then goes back to 159, since nothing here answers the commit with
// setValue().
TEST_F(SliderTest, DragDraftsEveryMoveAndCommitsOnce) {
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(9, 11));
    QTest::mouseMove(&slider, QPoint(109, 11));
    QTest::mouseMove(&slider, QPoint(109, 11));
    EXPECT_DOUBLE_EQ(slider.knobCentre(), 109) << "the knob follows the draft";
    EXPECT_EQ(slider.accessibleValue(), QStringLiteral("80 percent"))
        << "the value read out stays the committed one";
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(109, 11));

    ASSERT_EQ(commits.size(), 1);
    EXPECT_EQ(commits[0][0].toInt(), 60);
    // One draft per change, even when it did not move, then exactly one empty one.
    ASSERT_EQ(drafts.size(), 4);
    EXPECT_EQ(drafts[0][0].value<std::optional<int>>(), 20);
    EXPECT_EQ(drafts[1][0].value<std::optional<int>>(), 60);
    EXPECT_EQ(drafts[2][0].value<std::optional<int>>(), 60);
    EXPECT_EQ(drafts[3][0].value<std::optional<int>>(), std::nullopt);
    EXPECT_FALSE(slider.draft());
    EXPECT_EQ(slider.value(), 80) << "the slider never writes its own value";
    EXPECT_DOUBLE_EQ(slider.knobCentre(), SliderGeometry::track(20, 100).position(80, 218));
}

TEST_F(SliderTest, AClickIsADrag) {
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(209, 11));
    ASSERT_EQ(commits.size(), 1);
    EXPECT_EQ(commits[0][0].toInt(), 100);
}

// Not even an empty draft goes out, as no drag began that it could end.
TEST_F(SliderTest, DisabledSliderDraftsAndCommitsNothing) {
    slider.setEnabled(false);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(109, 11));
    QTest::keyClick(&slider, Qt::Key_Up);
    EXPECT_EQ(drafts.size(), 0);
    EXPECT_EQ(commits.size(), 0);
}

TEST_F(SliderTest, DisablingMidDragDropsTheDraftWithoutCommitting) {
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(109, 11));
    slider.setEnabled(false);
    EXPECT_FALSE(slider.draft());
    EXPECT_EQ(commits.size(), 0);
    // The press's draft and the empty one; back() must not be called on an empty list.
    ASSERT_GE(drafts.size(), 2);
    EXPECT_EQ(drafts.back()[0].value<std::optional<int>>(), std::nullopt);
}

// Down gives 79, not 80: the Up before it committed 81 but left the value alone, so both steps
// start from 80.
TEST_F(SliderTest, UpAndDownCommitOneStepWithoutADraft) {
    QTest::keyClick(&slider, Qt::Key_Up);
    QTest::keyClick(&slider, Qt::Key_Down);
    slider.setValue(100);
    QTest::keyClick(&slider, Qt::Key_Up);
    ASSERT_EQ(commits.size(), 3);
    EXPECT_EQ(commits[0][0].toInt(), 81);
    EXPECT_EQ(commits[1][0].toInt(), 79);
    EXPECT_EQ(commits[2][0].toInt(), 100) << "a step at the upper end commits the upper end again";
    EXPECT_EQ(drafts.size(), 0);
    EXPECT_EQ(slider.accessibleValue(), QStringLiteral("100 percent"));
}

}  // namespace
}  // namespace tw::design
