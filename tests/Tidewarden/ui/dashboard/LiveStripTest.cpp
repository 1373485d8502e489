/*
 * Tests the dashboard's live strip: a row of tiles with a flow panel that a toggle opens and
 * closes. The choice is kept in user defaults, held in memory here, and a new strip reads it back.
 * The picture in the panel comes from outside and is told to run only while the panel is open and
 * the dashboard on screen. The last test reads the drawn pixels of a single tile while its figure
 * rolls.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QImage>
#include <QTest>

#include "../design/DesignApp.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/ui/dashboard/LiveStrip.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using model::PreferenceKey::dashboardShowsPowerFlow;

// The picture is another view's; this one records what the strip tells it.
struct RecordingPicture {
    QWidget* picture = nullptr;
    // Every on or off in the order it came, so the last entry is what the picture currently
    // believes.
    std::vector<bool> active;
    // Both functions refer to this recorder, so it has to outlive the strip. The tests declare it
    // before the strip, which destroys it after.
    FlowPanelPlace place() {
        return {[this] { return picture = new QWidget; },
                [this](QWidget* p, bool on) {
                    EXPECT_EQ(p, picture);
                    active.push_back(on);
                }};
    }
};

TEST(LiveStripFlow, ToggleStoresTheChoiceAndANewStripOpensAsLeft) {
    design::testing::designApp();
    platform::defaults::InMemoryUserDefaults defaults;
    RecordingPicture picture;
    LiveStrip strip(defaults, picture.place());
    strip.resize(900, strip.sizeHint().height());
    EXPECT_FALSE(strip.showsFlow());
    EXPECT_EQ(strip.sizeHint().height(), LiveStrip::kRowHeight);
    // The panel exists even while closed, so it must not take the mouse until it is opened.
    EXPECT_TRUE(
        child<QWidget>(strip, "flowPanel")->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The cast is unchecked: the widget named flowToggle has to remain a QAbstractButton.
    static_cast<QAbstractButton*>(child<QWidget>(strip, "flowToggle"))->click();
    EXPECT_TRUE(strip.showsFlow());
    EXPECT_EQ(defaults.boolean(dashboardShowsPowerFlow), true);
    EXPECT_EQ(strip.sizeHint().height(), LiveStrip::kRowHeight + LiveStrip::kPanelHeight);
    EXPECT_FALSE(
        child<QWidget>(strip, "flowPanel")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(child<QWidget>(strip, "flowToggle")->accessibleName().toStdString(),
              "Hide Live Current");

    // The second strip shares only the defaults with the first. Its place is empty, so a strip
    // must also work without a picture.
    LiveStrip again(defaults, {});
    EXPECT_TRUE(again.showsFlow());
    EXPECT_EQ(again.sizeHint().height(), LiveStrip::kRowHeight + LiveStrip::kPanelHeight);
}

TEST(LiveStripFlow, ThePictureAnimatesOnlyOpenAndOnScreen) {
    design::testing::designApp();
    platform::defaults::InMemoryUserDefaults defaults;
    RecordingPicture picture;
    LiveStrip strip(defaults, picture.place());
    // The picture is made along with the strip, before the panel is first opened.
    ASSERT_NE(picture.picture, nullptr);
    strip.setDashboardOnScreen(true);
    // Being on screen is not enough by itself; the panel has to be open as well.
    EXPECT_FALSE(strip.flowActive()) << "closed panel";
    strip.toggleFlow();
    EXPECT_TRUE(strip.flowActive());
    // Asking an empty vector for its last entry is undefined, so this check is fatal.
    ASSERT_FALSE(picture.active.empty());
    EXPECT_TRUE(picture.active.back());
    strip.setDashboardOnScreen(false);  // covered, or on another space
    EXPECT_FALSE(picture.active.back());
    strip.setDashboardOnScreen(true);
    EXPECT_TRUE(picture.active.back());
    strip.toggleFlow();
    EXPECT_FALSE(picture.active.back());
}

TEST(LiveStripFlow, TilesFollowTheReading) {
    design::testing::designApp();
    platform::defaults::InMemoryUserDefaults defaults;
    LiveStrip strip(defaults, {});
    // Before the first reading a tile shows a dash in place of a figure.
    EXPECT_EQ(strip.tile(0)->segment().value, QStringLiteral("\u2014"));
    OverviewInput input;
    core::BatterySnapshot s;
    s.isPluggedIn = false;
    // 90 minutes on battery must read 1h 30m in tile 4, while tile 0 reads Off because nothing is
    // plugged in.
    s.timeToEmptyMinutes = 90;
    input.snapshot = s;
    strip.setInput(input);
    EXPECT_EQ(strip.tile(0)->segment().value.toStdString(), "Off");
    EXPECT_EQ(strip.tile(4)->segment().value.toStdString(), "1h 30m");
    EXPECT_EQ(strip.tile(4)->toolTip().contains("Battery time left"), true);
}

// While a figure rolls to a text of another width its unit stands after the wider of the two,
// on the figure's baseline: the figure leaving never runs into it ("100.0" shrinking to "30.0"
// once ran its last digit through the "W"), and the unit never leaves its line.
TEST(LiveStripTile, TheUnitKeepsItsLineAndClearsTheFigureWhileItRolls) {
    design::testing::designApp();
    QWidget window;
    auto* tile = new LiveStripTile(&window);
    tile->resize(160, LiveStrip::kRowHeight);
    window.resize(tile->size());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Only value and unit vary, so two drawings of the same value can differ by the unit alone.
    const auto segment = [](const char* value, const char* unit) {
        return LiveStripSegment{"powerplug.fill",          design::Palette::accent(),
                                QStringLiteral("Charger"), QString::fromUtf8(value),
                                QString::fromUtf8(unit),   QString()};
    };
    // The unit's ink: where the tile drawn with its unit differs from the tile drawn without.
    // Answers the rows it takes, after checking that none of it lies on the figure's ink.
    const auto unitRows = [&](const char* value, const std::string& what) {
        // The value is the same in all three calls. During a roll the test relies on a change of
        // unit leaving the progress as it is, and the last call puts the unit back for the next
        // round.
        tile->setSegment(segment(value, "W"));
        const QImage with = tile->grab().toImage();
        tile->setSegment(segment(value, ""));
        const QImage without = tile->grab().toImage();
        tile->setSegment(segment(value, "W"));
        // The corner is taken to be empty, so its colour is what counts as ground.
        const QRgb ground = without.pixel(0, 0);
        // The range starts out empty. If no pixel differs, bottom stays at -1, which the fatal
        // check on still reads as no unit drawn.
        int top = with.height(), bottom = -1;
        for (int y = 0; y < with.height(); ++y) {
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) == without.pixel(x, y)) continue;
                // A pixel that the unit changes must have been ground without it; any other colour
                // there belongs to the figure.
                EXPECT_EQ(without.pixel(x, y), ground)
                    << what << ": the unit runs into the figure at " << x << "," << y;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        return std::pair{top, bottom};
    };
    struct Case {
        const char* from;
        const char* to;
    };
    // One roll goes to a narrower figure and two go to a wider one, so either text can be the
    // wider of the pair.
    for (const Case& c : {Case{"100.0", "30.0"}, Case{"9.8", "10.4"}, Case{"30.0", "100.0"}}) {
        const std::string what = std::string(c.from) + " to " + c.to;
        // With motion off the new figure stands at once, which gives the unit's rows at rest as
        // the reference for the roll.
        design::Motion::setEnabled(false);
        tile->setSegment(segment(c.to, "W"));
        const auto still = unitRows(c.to, what + ", still");
        ASSERT_GE(still.second, 0) << "no unit drawn";
        // Motion is still off, so the starting figure is in place without a roll. Only the change
        // made after motion is switched on rolls.
        tile->setSegment(segment(c.from, "W"));
        design::Motion::setEnabled(true);
        tile->setSegment(segment(c.to, "W"));
        ASSERT_TRUE(tile->rollingValue().rolling()) << what;
        for (double progress : {0.1, 0.3, 0.5, 0.7, 0.9}) {
            // Progress is set by hand, so the checks do not depend on the pace of an animation.
            tile->rollingValue().setProgress(progress);
            const std::string at = what + " at " + std::to_string(progress);
            // Only the rows are compared, because the unit may stand further left or right during
            // a roll but not higher or lower.
            EXPECT_EQ(unitRows(c.to, at), still) << at << ": the unit left its line";
        }
        // Finishes the roll, so that the next pair starts from a tile at rest.
        tile->rollingValue().setProgress(1);
    }
    design::Motion::setEnabled(false);
}

}  // namespace
}  // namespace tw::dashboard
