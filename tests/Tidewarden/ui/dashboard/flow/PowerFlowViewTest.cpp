#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include "../../design/DesignApp.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"
#include "support/qt/PaintCount.hpp"

namespace tw::dashboard {
namespace {

FlowReading charging() {
    return {{60, 20, 30}, true, false, 80};
}

class PowerFlowViewTest : public ::testing::Test {
  protected:
    void SetUp() override { design::testing::designApp(); }

    // A picture on screen in a window, on a clock the test moves.
    PowerFlowView& shown(bool compact = false) {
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

// With nothing flowing there is nothing to move: once the last ribbon has faded the frames slow
// down but keep the picture's clock running, so that a flow coming back shows at once, at full
// presence and without the reveal played again. Only a pause of the animation replays it.
TEST_F(PowerFlowViewTest, NothingFlowingSlowsTheFramesAndAFlowComingBackReplaysNoReveal) {
    const FlowReading still{{0, 0, 0}, false, false, 80};
    auto& picture = shown(true);
    picture.setReading(still);
    picture.setActive(true);
    EXPECT_TRUE(picture.isIdling()) << "nothing flows";

    picture.setReading(charging());
    EXPECT_TRUE(picture.isAnimating());
    EXPECT_FALSE(picture.isIdling());
    auto tick = [&](double at) {
        now = at;
        picture.frame();
        QCoreApplication::processEvents();
    };
    double t = 1000;
    for (; t <= 1001.5; t += 1.0 / 30) tick(t);
    ASSERT_EQ(picture.clock().bands().size(), 2u);
    EXPECT_EQ(picture.clock().reveal(), 1);
    const auto shownAt = picture.clock().shownAt();

    picture.setReading(still);
    EXPECT_FALSE(picture.isIdling()) << "the ribbons fade out first";
    for (; t <= 1003.5 && !picture.isIdling(); t += 1.0 / 30) tick(t);
    EXPECT_TRUE(picture.isIdling());
    EXPECT_TRUE(picture.clock().bands().empty());
    EXPECT_LT(t, 1003.5) << "slowed within two seconds of the flow ending";

    // Ten seconds of nothing at the slow pace, then the flow is back.
    const double idleStep = PowerFlowView::kIdleFrameIntervalMs / 1000.0;
    for (const double end = t + 10; t <= end; t += idleStep) tick(t);
    picture.setReading(charging());
    EXPECT_FALSE(picture.isIdling());
    tick(t);
    EXPECT_EQ(picture.clock().shownAt(), shownAt) << "no restart";
    EXPECT_EQ(picture.clock().reveal(), 1);
    ASSERT_EQ(picture.clock().bands().size(), 2u);
    for (const auto& [route, band] : picture.clock().bands()) EXPECT_EQ(band.presence, 1);

    // Not looked at for a few seconds: the animation paused, and resuming replays the reveal.
    picture.setActive(false);
    EXPECT_FALSE(picture.isAnimating());
    picture.setActive(true);
    tick(t + 5);
    EXPECT_EQ(picture.clock().shownAt(), t + 5);
    EXPECT_EQ(picture.clock().reveal(), 0);
}

TEST_F(PowerFlowViewTest, ReduceMotionStopsAtOnceAndAfterAPauseReplaysTheReveal) {
    auto& picture = shown();
    picture.setActive(true);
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
    frame(1003);
    EXPECT_EQ(picture.clock().shownAt(), 1003);
    EXPECT_EQ(picture.clock().reveal(), 0);
    frame(1003.45);
    EXPECT_GT(picture.clock().reveal(), 0);
    EXPECT_LT(picture.clock().reveal(), 1);
}

// Once the reveal is over and the ribbons have their thickness, a frame repaints the pulses and
// not the whole picture; a still picture asks for no frame at all.
TEST_F(PowerFlowViewTest, AFrameRepaintsWhatMovesOnly) {
    auto& picture = shown(true);
    struct Painted final : QObject {
        QRegion region;
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++paints;
                region += static_cast<QPaintEvent*>(event)->region();
            }
            return false;
        }
    } painted;
    picture.installEventFilter(&painted);
    QCoreApplication::processEvents();  // the window's first paint
    painted.paints = 0;
    auto tick = [&](double at) {
        now = at;
        picture.frame();
        QCoreApplication::processEvents();
    };
    auto area = [](const QRegion& region) {
        long sum = 0;
        for (const QRect& r : region) sum += long(r.width()) * r.height();
        return sum;
    };

    tick(1000);
    EXPECT_EQ(painted.paints, 0) << "a still picture has no frames";
    picture.setActive(true);
    for (double t = 1000; t <= 1001.2; t += 1.0 / 30) tick(t);
    ASSERT_EQ(picture.clock().reveal(), 1);
    painted.region = QRegion();
    painted.paints = 0;
    tick(1001.25);
    EXPECT_EQ(painted.paints, 1);
    EXPECT_EQ(picture.clock().lastFrame(), 1001.25) << "the repaint draws the frame it measured";
    EXPECT_GT(area(painted.region), 0);
    EXPECT_LT(area(painted.region), long(picture.width()) * picture.height() * 3 / 4);

    // What is on screen after the partial frames is what a whole repaint of that frame draws.
    auto onScreen = [&] {
        return window->screen()
            ->grabWindow(window->winId())
            .toImage()
            .copy(QRect(picture.mapTo(window.get(), QPoint(0, 0)), picture.size()));
    };
    const QImage partial = onScreen();
    window->repaint();
    EXPECT_EQ(picture.clock().lastFrame(), 1001.25);
    EXPECT_TRUE(partial == onScreen()) << "a partial frame left something behind";
}

// A picture that lies on a flat surface paints that surface itself, so its frames repaint nothing
// beneath it; without one the window under every pulse is painted again.
TEST_F(PowerFlowViewTest, OnABackdropAFrameRepaintsNothingBeneath) {
    for (const bool backdrop : {true, false}) {
        SCOPED_TRACE(backdrop ? "on a backdrop" : "translucent");
        auto& picture = shown(true);
        if (backdrop) picture.setBackdrop(design::Palette::card());
        struct Paints final : QObject {
            int count = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint) ++count;
                return false;
            }
        } beneath;
        window->installEventFilter(&beneath);
        picture.setActive(true);
        for (double t = 1000; t <= 1001.2; t += 1.0 / 30) {
            now = t;
            picture.frame();
            QCoreApplication::processEvents();
        }
        beneath.count = 0;
        now = 1001.25;
        picture.frame();
        QCoreApplication::processEvents();
        EXPECT_EQ(beneath.count == 0, backdrop);
        window->removeEventFilter(&beneath);
    }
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
    layout->addStretch();
    window.resize(780, 300);
    window.show();
    live->setActive(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(live->view()->isVisible());
    EXPECT_EQ(live->sizeHint().height(), 0);
    EXPECT_EQ(live->height(), 0);
    EXPECT_FALSE(live->view()->isAnimating());

    reading = charging();
    changes.emit();
    ASSERT_TRUE(design::testing::processEventsUntil([&] { return live->view()->isVisible(); }));
    ASSERT_TRUE(design::testing::processEventsUntil([&] { return live->height() == 136; }));
    EXPECT_TRUE(live->view()->isAnimating());
    EXPECT_EQ(live->view()->reading().flow, charging().flow);
}

// The model tells of every change, most of them elsewhere: a still picture (not animating) that
// hears of a change with the same reading draws nothing again; a new reading draws it.
TEST(LivePowerFlowTest, TheSameReadingRepaintsNothingANewOneRepaints) {
    design::testing::designApp();
    platform::qt::FixedReduceMotion reduceMotion;
    platform::observe::Signal<> changes;
    std::optional<FlowReading> reading = charging();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* live = new LivePowerFlow([&] { return reading; }, changes, false, reduceMotion,
                                   [] { return 0.0; });
    layout->addWidget(live);
    window.resize(780, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(tw::testing::drawPending(&window));

    tw::testing::PaintCount count(live);
    changes.emit();
    ASSERT_TRUE(tw::testing::drawPending(&window));
    EXPECT_EQ(count.total(), 0) << count.seen();

    reading->flow.systemLoadW = 25;
    changes.emit();
    EXPECT_TRUE(design::testing::processEventsUntil([&] { return count.total() > 0; }));
}

}  // namespace
}  // namespace tw::dashboard
