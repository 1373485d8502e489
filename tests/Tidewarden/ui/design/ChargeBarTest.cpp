/*
 * Tests the charge bar from the inside out: the drag logic on plain numbers, then the geometry
 * functions, then the widget under simulated mouse, keys and rendering. A press or move can send a
 * draft; the release sends an empty draft and commits the value, which the owner has to store,
 * since the bar leaves its own limit alone. The mode chip at the end works the same way and only
 * asks for a change. The fixture puts a counting object into the shared haptics slot for the
 * length of a test.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/Haptics.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {
namespace {

// Counts the taps instead of performing them, so a test can tell how often a drag arrived at a
// snap point.
class CountingHaptics final : public Haptics {
  public:
    void alignmentTap() override { ++taps; }
    int taps = 0;
};

TEST(ChargeBarDragTable, DraftsSnapsAndTaps) {
    struct Move {
        qreal fraction;  // of the width
        // False when the step leads to the value already drafted.
        bool drafted;
        // True when the draft arrives at a snap value, false while it stays there: 89 snaps to 90
        // with a tap, and 91 then keeps 90 without one.
        bool tap;
        int value;
    };
    struct Case {
        const char* what;
        int lower, upper;
        std::vector<Move> moves;
    };
    const Case cases[] = {
        {"81 % snaps to 80 with a tap, 82 stays without, back to 81 taps again",
         20,
         100,
         {{0.81, true, true, 80}, {0.82, true, false, 82}, {0.81, true, true, 80}}},
        {"one draft per integer",
         20,
         100,
         {{0.60, true, false, 60}, {0.601, false, false, 60}, {0.604, false, false, 60}}},
        {"past the end gives the upper bound, with a tap at 100",
         20,
         100,
         {{1.3, true, true, 100}}},
        {"past the end gives 95 without a tap", 20, 95, {{1.3, true, false, 95}}},
        {"left of the start gives the lower bound", 20, 100, {{-0.2, true, false, 20}}},
        {"89 to 91 snap to 90",
         20,
         100,
         {{0.89, true, true, 90}, {0.91, false, false, 90}, {0.92, true, false, 92}}},
    };
    for (const auto& c : cases) {
        LimitDrag drag(ChargeBarGeometry::track(c.lower, c.upper));
        bool first = true;
        for (const Move& m : c.moves) {
            // On a width of 200, 0.81 becomes x = 162, or 81 %. That is one away from 80, so the
            // draft is 80, while 0.82 gives 164 and stays at 82.
            const qreal x = m.fraction * 200;
            // The press itself is a full step with a draft of its own, so a plain click works
            // without a move.
            const auto step = first ? drag.begin(x, 200) : drag.move(x, 200);
            first = false;
            EXPECT_EQ(step.changed, m.drafted) << c.what << " at " << m.fraction;
            EXPECT_EQ(step.snapped, m.tap) << c.what << " at " << m.fraction;
            EXPECT_EQ(drag.draft(), m.value) << c.what << " at " << m.fraction;
        }
        // Ending returns the last draft and clears it, so a repeated release cannot commit the
        // same value twice.
        EXPECT_EQ(drag.end(), c.moves.back().value) << c.what;
        EXPECT_EQ(drag.draft(), std::nullopt);
        EXPECT_EQ(drag.end(), std::nullopt) << "a second end commits nothing";
    }
}

TEST(ChargeBarGeometryTable, FillBandMarkerAndLabel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Fill {
        double percent;
        qreal width;
    };
    // The 8 passed below is the smallest width: 2 % of 300 is 6 and is raised to 8. Levels above
    // 100 fill the bar, but infinity falls to the smallest width, as not-a-number does.
    const std::pair<Fill, qreal> fills[] = {
        {{0, 300}, 8},   {{-5, 300}, 8},  {{130, 300}, 300}, {{50, 300}, 150},
        {{nan, 300}, 8}, {{inf, 300}, 8}, {{2, 300}, 8},     {{100, 300}, 300},
    };
    for (const auto& [in, expected] : fills) {
        EXPECT_DOUBLE_EQ(ChargeBarGeometry::fillWidth(in.percent, in.width, 8), expected)
            << in.percent;
    }
    // Not-a-number is read out as 0, and 80.5 is rounded up to 81.
    EXPECT_EQ(ChargeBarGeometry::accessibleLabel(nan, 80),
              QStringLiteral("Battery 0 percent, limit 80 percent"));
    EXPECT_EQ(ChargeBarGeometry::accessibleLabel(80.5, 90),
              QStringLiteral("Battery 81 percent, limit 90 percent"));

    // The band runs from 75 % of 400, which is 300, to 80 %, which is 320. There is none when its
    // start is missing, or is at or past the limit.
    const auto band = ChargeBarGeometry::band(75, 80, 400);
    ASSERT_TRUE(band);
    EXPECT_DOUBLE_EQ(band->x, 300);
    EXPECT_DOUBLE_EQ(band->width, 20);
    EXPECT_FALSE(ChargeBarGeometry::band(80, 80, 400));
    EXPECT_FALSE(ChargeBarGeometry::band(85, 80, 400));
    EXPECT_FALSE(ChargeBarGeometry::band(std::nullopt, 80, 400));

    // Centred on the limit, but whole inside the bar at either end.
    EXPECT_DOUBLE_EQ(ChargeBarGeometry::markerX(50, 400), 198);
    // 80 % of 400 is 320, less half the marker's width of 4. At 99.6 centring would give 396.4, so
    // the position is held at 396 and the marker ends exactly at 400.
    EXPECT_DOUBLE_EQ(ChargeBarGeometry::markerX(80, 400), 318);
    for (double shown : {99.6, 100.0, 130.0}) {
        const qreal x = ChargeBarGeometry::markerX(shown, 400);
        EXPECT_DOUBLE_EQ(x + ChargeBarGeometry::kMarkerWidth, 400) << shown;
    }
    EXPECT_DOUBLE_EQ(ChargeBarGeometry::markerX(0, 400), 0);
    // A bar of 3 is narrower than the marker; the position stops at 0 instead of going to -1.
    EXPECT_DOUBLE_EQ(ChargeBarGeometry::markerX(100, 3), 0);
    EXPECT_DOUBLE_EQ(ChargeBarGeometry::markerOpacity(100), 0.35);
    EXPECT_DOUBLE_EQ(ChargeBarGeometry::markerOpacity(99), 1.0);
    // Steps stop at the ends of the track: 98 + 5 would be 103, and 22 - 5 would be 17.
    EXPECT_EQ(ChargeBarGeometry::track(20, 100).stepped(98, 5), 100);
    EXPECT_EQ(ChargeBarGeometry::track(20, 100).stepped(22, -5), 20);
}

class ChargeBarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Haptics::setShared(&haptics);
        // Two points of x make one percent, so x = 100 is 50 %.
        bar.resize(200, 22);
    }
    // The shared slot was given the address of a fixture member, so it is cleared before the
    // fixture is destroyed.
    void TearDown() override { Haptics::setShared(nullptr); }

    // Stays above the bar: members are initialised in order of declaration, and a widget needs the
    // application to exist.
    QApplication& app = testing::designApp();
    CountingHaptics haptics;
    ChargeBar bar{ChargeBar::Fields{61, 80, 75, Tone::success, 20, 100, true, 8}};
    QSignalSpy drafts{&bar, &ChargeBar::drafted};
    QSignalSpy commits{&bar, &ChargeBar::limitChanged};
};

TEST_F(ChargeBarTest, AClickAtHalfCommitsFifty) {
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(100, 11));
    ASSERT_EQ(commits.size(), 1);
    EXPECT_EQ(commits[0][0].toInt(), 50);
    // The press drafts 50; the release sends the empty draft, which tells a listener that the
    // preview is over.
    ASSERT_EQ(drafts.size(), 2);
    EXPECT_EQ(drafts[0][0].value<std::optional<int>>(), 50);
    EXPECT_EQ(drafts[1][0].value<std::optional<int>>(), std::nullopt);
    EXPECT_EQ(bar.fields().limit, 80) << "the bar never changes the limit itself";
    EXPECT_EQ(bar.shownLimit(), 80);
}

TEST_F(ChargeBarTest, DragTapsAtSnapPointsAndShowsTheDraft) {
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(162, 11));  // 81 %
    // 81 % snaps to 80, which is also the committed limit; the one tap counted below comes from
    // this press.
    EXPECT_EQ(bar.shownLimit(), 80);
    QTest::mouseMove(&bar, QPoint(164, 11));  // 82 %
    // The same point again, which must not send a third value.
    QTest::mouseMove(&bar, QPoint(164, 11));
    EXPECT_EQ(bar.accessibleLabel(), QStringLiteral("Battery 61 percent, limit 82 percent"));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(164, 11));
    EXPECT_EQ(haptics.taps, 1);
    EXPECT_EQ(drafts.size(), 3) << "80, 82, then the empty draft";
    ASSERT_EQ(commits.size(), 1);
    EXPECT_EQ(commits[0][0].toInt(), 82);
}

TEST_F(ChargeBarTest, AdjustmentStepsTheCommittedLimitByFive) {
    QTest::keyClick(&bar, Qt::Key_Up);
    // The first key asks for 85, but the bar stays at its limit until the owner sets one, and this
    // call plays the owner. From 98 the next step ends at 100. Keys send no draft and no tap, even
    // on reaching 100.
    bar.setLimit(98);
    QTest::keyClick(&bar, Qt::Key_Up);
    ASSERT_EQ(commits.size(), 2);
    EXPECT_EQ(commits[0][0].toInt(), 85);
    EXPECT_EQ(commits[1][0].toInt(), 100);
    EXPECT_EQ(drafts.size(), 0);
    EXPECT_EQ(haptics.taps, 0);
}

TEST_F(ChargeBarTest, ANonInteractiveBarIsInert) {
    bar.setInteractive(false);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(100, 11));
    QTest::keyClick(&bar, Qt::Key_Up);
    EXPECT_EQ(drafts.size(), 0);
    EXPECT_EQ(commits.size(), 0);
    EXPECT_EQ(haptics.taps, 0);
}

TEST_F(ChargeBarTest, ADragThatCannotEndIsDroppedWithoutACommit) {
    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(100, 11));
    EXPECT_EQ(bar.shownLimit(), 50);
    // Losing interactivity in mid-drag also sends the empty draft, so no listener is left showing
    // 50.
    bar.setInteractive(false);
    EXPECT_EQ(bar.draft(), std::nullopt);
    EXPECT_EQ(bar.shownLimit(), 80);
    ASSERT_EQ(drafts.size(), 2);
    EXPECT_EQ(drafts[1][0].value<std::optional<int>>(), std::nullopt);
    // Interactive again before the release, so that the missing commit is owed to the dropped drag
    // and not to an inert bar.
    bar.setInteractive(true);
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(100, 11));
    EXPECT_EQ(commits.size(), 0);
}

TEST_F(ChargeBarTest, DrawsBandUnderTheFillAndDimsTheMarkerAtFull) {
    QWidget host;
    bar.setParent(&host);
    bar.setPercent(50);
    bar.resize(400, 22);
    setAppearance(&bar, Appearance::light);
    auto pixel = [&](int x, int y) {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // Without the window background flag, spots the bar does not paint stay transparent.
        bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(x, y);
    };
    const Tone tone(Tone::success);
    // At 400 points the level ends at 200, the band covers 300 to 320 and the marker 318 to 322,
    // so each of the four samples meets a different part.
    EXPECT_EQ(pixel(100, 11), tone.solid().light()) << "the level";
    EXPECT_EQ(pixel(310, 11), tone.soft().light()) << "the Drift band from 75 to 80 %";
    EXPECT_EQ(pixel(330, 11), Palette::track().light()) << "the track past the limit";
    EXPECT_EQ(pixel(320, 5), Palette::textPrimary().light()) << "the marker stands above the bar";
    bar.setLimit(100);
    // Whole: all four points of it stand at the trailing end, none past it; and dimmed (its
    // outline lies over its edge columns, so they are a little denser than its middle).
    for (int x = 396; x < 400; ++x) {
        EXPECT_GT(pixel(x, 5).alphaF(), 0.3) << "marker column " << x;
        EXPECT_LT(pixel(x, 5).alphaF(), 0.6) << "marker column " << x;
    }
    EXPECT_NEAR(pixel(397, 5).alphaF(), 0.35, 0.02);
    EXPECT_NEAR(pixel(398, 5).alphaF(), 0.35, 0.02);
    EXPECT_EQ(pixel(395, 5).alpha(), 0) << "nothing beside the marker";
    // A parent deletes its children, and the bar is a fixture member, so it has to leave the host
    // before the host is destroyed.
    bar.setParent(nullptr);
}

TEST_F(ChargeBarTest, ModeChipAsksForTheOppositeAndKeepsItsPlateWhenOn) {
    QWidget host;
    ModeChip chip(QStringLiteral("Auto discharge"), QStringLiteral("80 %"), "arrow.down", false,
                  QStringLiteral("<i>help</i>"), &host);
    chip.resize(chip.sizeHint());
    QSignalSpy sets(&chip, &ModeChip::set);
    QTest::mouseClick(&chip, Qt::LeftButton, {}, QPoint(chip.width() - 3, 12));
    ASSERT_EQ(sets.size(), 1);
    EXPECT_TRUE(sets[0][0].toBool());
    EXPECT_FALSE(chip.isOn()) << "the caller switches the mode";
    EXPECT_EQ(chip.accessibleValue(), QStringLiteral("Off"));
    EXPECT_EQ(chip.height(), 24);
    // The help text is escaped, so its tags show as typed characters in the tooltip.
    EXPECT_TRUE(chip.toolTip().contains(QStringLiteral("&lt;i&gt;")));

    auto plate = [&] {
        setAppearance(&chip, Appearance::light);
        QImage image(chip.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        chip.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(chip.width() - 3, 12);
    };
    EXPECT_EQ(plate(), Palette::fill().light());
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(&chip, &enter);
    EXPECT_EQ(plate(), Palette::fillPressed().light());
    // No leave event was sent, so the chip still counts as hovered and the accent plate has to win
    // over the hover plate.
    chip.setOn(true);
    EXPECT_EQ(plate(), Palette::accentSoft().light())
        << "on shows the accent plate even while hovered";
}

}  // namespace
}  // namespace tw::design
