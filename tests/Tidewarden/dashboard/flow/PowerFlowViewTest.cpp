/*
 * Checks when the live power picture runs its animation and what a still picture leaves alone,
 * then how the widget around it gives up its height while there is no reading. Time comes from a
 * function passed to the view, so the fixture's tests set a number and paint a frame themselves
 * instead of waiting. Painting an animated picture moves its clock on, and the tests then read the
 * last frame and the reveal from that clock.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QVBoxLayout>

#include "../../design/DesignApp.hpp"
#include "Tidewarden/dashboard/flow/PowerFlowView.hpp"
#include "platform/qt/ReduceMotion.hpp"

namespace tw::dashboard {
namespace {

// The flow lists charger, Mac and battery watts in that order. A positive battery figure means it
// is charging; a negative one, as in {0, 10, -10} below, means it feeds the Mac.
FlowReading charging() {
    return {{60, 20, 30}, true, false, 80};
}

class PowerFlowViewTest : public ::testing::Test {
  protected:
    void SetUp() override { design::testing::designApp(); }

    // A picture on screen in a window, on a clock the test moves.
    PowerFlowView& shown(bool compact = false) {
        // The window owns the view once the layout has taken it in, so the plain pointer must not
        // be deleted, and it goes stale when the window is replaced.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        view = new PowerFlowView(compact, reduceMotion, [this] { return now; });
        layout->addWidget(view);
        view->setReading(charging());
        window->resize(compact ? 340 : 780, 160);
        window->show();
        return *view;
    }
    void frame(double at) {
        now = at;
        view->grab();  // paints now, exposed or not
    }

    // Declared before the window, this and the time are destroyed after it: the view is given the
    // first and reads the second through its clock function.
    platform::qt::FixedReduceMotion reduceMotion;
    double now = 1000;
    std::unique_ptr<QWidget> window;
    PowerFlowView* view = nullptr;
};

TEST_F(PowerFlowViewTest, AnimatesOnlyWhileActiveVisibleAndMotionAllowed) {
    auto& picture = shown();
    EXPECT_EQ(picture.height(), 136);
    EXPECT_FALSE(picture.isAnimating());
    picture.setActive(true);
    EXPECT_TRUE(picture.isAnimating());
    window->hide();
    EXPECT_FALSE(picture.isAnimating());
    window->show();
    EXPECT_TRUE(picture.isAnimating());
    picture.setActive(false);
    EXPECT_FALSE(picture.isAnimating());
    // A still picture reads no time and leaves the clock alone.
    frame(1001);
    EXPECT_FALSE(picture.clock().lastFrame());
}

TEST_F(PowerFlowViewTest, ReduceMotionStopsAtOnceAndAfterAPauseReplaysTheReveal) {
    auto& picture = shown();
    picture.setActive(true);
    // About twenty frames over one second are enough for the reveal to reach 1.
    for (double t = 1000; t <= 1001; t += 0.05) frame(t);
    EXPECT_EQ(picture.clock().reveal(), 1);
    EXPECT_EQ(picture.clock().bands().size(), 2u);

    reduceMotion.set(true);
    EXPECT_FALSE(picture.isAnimating());
    const auto last = picture.clock().lastFrame();
    frame(1001.5);
    EXPECT_EQ(picture.clock().lastFrame(), last);  // still: the clock is not advanced

    reduceMotion.set(false);
    EXPECT_TRUE(picture.isAnimating());
    // The first frame after the pause restarts the reveal from its own time, 1003, so it begins at
    // 0 again. At 1003.45 it is part way.
    frame(1003);
    EXPECT_EQ(picture.clock().shownAt(), 1003);
    EXPECT_EQ(picture.clock().reveal(), 0);
    frame(1003.45);
    EXPECT_GT(picture.clock().reveal(), 0);
    EXPECT_LT(picture.clock().reveal(), 1);
}

TEST_F(PowerFlowViewTest, TheBatteryMovesUnderTheChargerWhileItFeedsTheMac) {
    auto& picture = shown(true);
    EXPECT_EQ(picture.height(), 104);
    EXPECT_EQ(picture.batteryLeft(), 0);
    picture.setReading({{0, 10, -10}, false, false, 70});
    EXPECT_EQ(picture.batteryLeft(), 1);  // motion is off in the tests: the glide ends at once
    EXPECT_EQ(picture.accessibleName(),
              "Live current: charger 0 watts, Mac uses 10 watts, battery discharging 10 watts");
}

TEST(LivePowerFlowTest, NoReadingNoPictureAndNoHeight) {
    design::testing::designApp();
    platform::qt::FixedReduceMotion reduceMotion;
    platform::observe::Signal<> changes;
    std::optional<FlowReading> reading;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* live = new LivePowerFlow([&] { return reading; }, changes, false, reduceMotion,
                                   [] { return 0.0; });
    layout->addWidget(live);
    // The stretch takes the height left over in the 300-pixel window, so the widget's own height
    // shows what it asks for.
    layout->addStretch();
    window.resize(780, 300);
    window.show();
    // Being active is not enough to start the animation while there is no reading.
    live->setActive(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(live->view()->isVisible());
    EXPECT_EQ(live->sizeHint().height(), 0);
    EXPECT_EQ(live->height(), 0);
    EXPECT_FALSE(live->view()->isAnimating());

    reading = charging();
    // The reading is a plain variable, so the widget learns of the change through this signal and
    // asks its function again. The layout settles in later passes of the event loop, hence the
    // waits.
    changes.emit();
    ASSERT_TRUE(design::testing::processEventsUntil([&] { return live->view()->isVisible(); }));
    ASSERT_TRUE(design::testing::processEventsUntil([&] { return live->height() == 136; }));
    EXPECT_TRUE(live->view()->isAnimating());
    EXPECT_EQ(live->view()->reading().flow, charging().flow);
}

}  // namespace
}  // namespace tw::dashboard
