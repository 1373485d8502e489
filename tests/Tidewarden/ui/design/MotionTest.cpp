#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QWidget>
#include <cmath>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::design {
namespace {

// Springs as the views use them: critically damped ones never pass their goal, an underdamped
// one swings past it once and comes back, and each is settled by the time the animation ends.
TEST(Spring, ProgressFromRestToTheGoal) {
    struct Case {
        Spring spring;
        double settleLow;
        double settleHigh;
        bool overshoots;
    };
    const Case cases[] = {
        {{0.45, 1}, 0.55, 0.75, false},  // the flow panel
        {{0.7, 0.85}, 0.7, 1.1, true},   // the battery node
        {{0.5, 1}, 0.6, 0.8, false},     // a rolling figure
        {{0.3, 1.5}, 0.4, 1.5, false},   // overdamped: slower, never past
    };
    for (const auto& c : cases) {
        const std::string name =
            std::to_string(c.spring.response) + "/" + std::to_string(c.spring.dampingFraction);
        EXPECT_DOUBLE_EQ(springProgress(c.spring, 0), 0) << name;
        EXPECT_DOUBLE_EQ(springProgress(c.spring, -1), 0) << name;
        double highest = 0;
        double previous = 0;
        bool rising = true;
        for (double t = 0.005; t < 3; t += 0.005) {
            const double p = springProgress(c.spring, t);
            highest = std::max(highest, p);
            if (!c.overshoots && p + 1e-12 < previous) rising = false;
            previous = p;
        }
        EXPECT_EQ(highest > 1.001, c.overshoots) << name << " highest " << highest;
        EXPECT_TRUE(rising) << name;
        const double settle = springSettleSeconds(c.spring);
        EXPECT_GT(settle, c.settleLow) << name;
        EXPECT_LT(settle, c.settleHigh) << name;
        for (double t = settle; t < settle + 2; t += 0.01)
            EXPECT_NEAR(springProgress(c.spring, t), 1, 0.0011) << name << " at " << t;
    }
    // Half-way through its response a critically damped spring has come most of the way.
    EXPECT_NEAR(springProgress({0.45, 1}, 0.225), 1 - (1 + M_PI) * std::exp(-M_PI), 1e-12);
}

TEST(Spring, AnimationEndsExactlyOnTheGoalAndOffSwitchJumps) {
    testing::designApp();
    QWidget owner;
    owner.show();
    double value = 0;
    int calls = 0;
    Motion::setEnabled(true);
    Motion::spring(&owner, "v", 0, 10, {0.1, 0.5}, [&](qreal v) {
        value = v;
        ++calls;
    });
    EXPECT_TRUE(testing::processEventsUntil([&] { return value == 10; }, 5000));
    EXPECT_GT(calls, 1) << "it ran over time";
    Motion::setEnabled(false);
    Motion::spring(&owner, "v", 10, 3, {0.5, 1}, [&](qreal v) { value = v; });
    EXPECT_EQ(value, 3) << "with motion off the goal is reached at once";
}

// A widget nobody sees animates nothing: hidden or in a minimised window it takes its goal at
// once, and hiding it mid-way ends the running animation on its goal.
TEST(Motion, AnUnseenWidgetRunsNoAnimation) {
    testing::designApp();
    Motion::setEnabled(true);
    QWidget window;
    auto* owner = new QWidget(&window);
    double value = 0;
    auto apply = [&](qreal v) { value = v; };

    Motion::animate(owner, "v", 0, 10, 400, QEasingCurve::Linear, apply);
    EXPECT_EQ(value, 10) << "never shown";
    EXPECT_TRUE(owner->findChildren<QAbstractAnimation*>().isEmpty());

    window.show();
    window.showMinimized();
    Motion::animate(owner, "v", 10, 20, 400, QEasingCurve::Linear, apply);
    EXPECT_EQ(value, 20) << "in a minimised window";

    window.showNormal();
    Motion::animate(owner, "v", 20, 30, 400, QEasingCurve::Linear, apply);
    EXPECT_LT(value, 30) << "on screen it runs";
    EXPECT_EQ(owner->findChildren<QAbstractAnimation*>().size(), 1);
    window.hide();
    EXPECT_EQ(value, 30) << "hiding the window ends it on its goal";
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owner->findChildren<QAbstractAnimation*>().isEmpty());
    Motion::setEnabled(false);
}

TEST(Motion, ReducedFollowsTheDesktopSetting) {
    testing::designApp();
    platform::qt::FixedReduceMotion desktop(false);
    Motion::setReduceMotion(nullptr);
    EXPECT_FALSE(Motion::reduced());
    Motion::setReduceMotion(&desktop);
    EXPECT_FALSE(Motion::reduced());
    desktop.set(true);
    EXPECT_TRUE(Motion::reduced());
    Motion::setReduceMotion(nullptr);
    EXPECT_FALSE(Motion::reduced());
}

}  // namespace
}  // namespace tw::design
