/*
 * Drives a real QtWindowRouter over in-memory defaults, a recording policy host and a navigation
 * state, and checks what it leaves in each. Tests open windows through the router, then move,
 * hide, minimise or close them through the QWidget it hands out, as a user would. Results are read
 * from the navigation state, the stored frames and two counters raised by the router's callbacks.
 * Some effects show as soon as a call returns; others arrive as events, and for those the tests
 * run the event loop with processEventsUntil.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"

namespace tw::app {
namespace {

using design::testing::designApp;
using design::testing::processEventsUntil;
using model::DashboardSection;

// Holds the policy in memory and counts setter calls, including one that sets the value already
// held. `changes` therefore shows a needless call that `policy` alone would hide.
class RecordingPolicyHost final : public ActivationPolicyHost {
  public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy wanted) override {
        policy = wanted;
        ++changes;
    }
    ActivationPolicy policy = ActivationPolicy::accessory;
    int changes = 0;
};

// Plants a saved frame under the key the router reads, so a test can choose what the next opening
// finds.
void storeFrame(platform::defaults::UserDefaults& defaults, const std::string& identifier,
                const QByteArray& frame) {
    // The length is passed explicitly because the bytes of a saved geometry can include zeros,
    // which would end a C string early.
    defaults.set(frameKey(identifier), platform::defaults::Value::data(std::string_view(
                                           frame.constData(), static_cast<size_t>(frame.size()))));
}

struct RouterFixture : ::testing::Test {
    RouterFixture() {
        // Qt needs its application object before the first widget is made, so this comes before
        // the router.
        designApp();
        router = std::make_unique<QtWindowRouter>(QtWindowRouter::Dependencies{
            navigation, defaults, host, [this] { ++powerModeRefreshes; }});
        // Subscribed before any window is opened, so a test's count starts from 0 and takes in its
        // first presentation.
        subscription = router->liveViewsChanged.subscribe([this] { ++liveViewChanges; });
    }

    void openGuide() {
        // The content is passed as a factory, so the label is built when the router asks for it
        // and not by this call.
        router->openWindow(std::string(kOnboardingWindow), "Welcome to Tidewarden", false,
                           QSize(720, 560), [] { return std::make_unique<QLabel>("guide"); });
    }
    // Closes through the widget, not through a router call, so the router has to notice by itself.
    // It must have dropped the window by the time close() returns, since no events are run before
    // the check. A failed ASSERT leaves only this helper; the calling test goes on.
    void close(std::string_view identifier) {
        ASSERT_NE(router->window(identifier), nullptr) << identifier;
        router->window(identifier)->close();
        EXPECT_FALSE(router->isWindowOpen(identifier));
    }

    // Members are destroyed in reverse order of declaration, so the state, defaults and host
    // outlive the router, which still writes the frames of open windows while it is being
    // destroyed.
    model::NavigationState navigation;
    platform::defaults::InMemoryUserDefaults defaults;
    RecordingPolicyHost host;
    int powerModeRefreshes = 0;
    int liveViewChanges = 0;
    std::unique_ptr<QtWindowRouter> router;
    platform::observe::Subscription subscription;
};

TEST_F(RouterFixture, PresentingTwiceKeepsOneDashboardAndOnlySwitchesItsSection) {
    int built = 0;
    // The factory counts its calls, which tells a reused view from a rebuilt one.
    router->setDashboardContent([&] {
        ++built;
        return std::make_unique<QLabel>("dashboard");
    });
    // With no section given, the navigation state keeps the one it has: the starting overview
    // here, and general after the close further down.
    router->presentDashboard(std::nullopt);
    QWidget* first = router->window("dashboard");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->windowTitle(), "Tidewarden");
    EXPECT_EQ(first->size(), QSize(1180, 740));
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::overview);
    EXPECT_TRUE(navigation.dashboardOnScreen.get());
    EXPECT_TRUE(router->isDashboardVisible());

    router->presentDashboard(DashboardSection::general);
    // The same pointer proves that the second call reused the window.
    EXPECT_EQ(router->window("dashboard"), first);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::general);
    // Bringing the window forward restarts the live loop but starts no second refresh.
    EXPECT_EQ(powerModeRefreshes, 1);
    EXPECT_EQ(liveViewChanges, 2);

    // After a close the next opening builds a new window and view.
    close("dashboard");
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    EXPECT_EQ(liveViewChanges, 3);
    router->presentDashboard(std::nullopt);
    EXPECT_EQ(built, 2);
    // The section outlives the window: it is still general, not back at overview.
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::general);
    // Refreshes follow the dashboard coming into view, not each presentation: 1 after two calls on
    // one window, 2 after a close and a new opening.
    EXPECT_EQ(powerModeRefreshes, 2);
}

TEST_F(RouterFixture, TheDockIconShowsWhileAWindowIsOpenOrWhenTheUserKeepsIt) {
    router->presentDashboard(std::nullopt);
    EXPECT_EQ(host.policy, ActivationPolicy::regular);
    openGuide();
    // The dashboard goes first so that the guide alone has to hold the regular policy.
    close("dashboard");
    EXPECT_EQ(host.policy, ActivationPolicy::regular) << "the guide is still open";
    close(kOnboardingWindow);
    EXPECT_EQ(host.policy, ActivationPolicy::accessory);
    // The two changes are accessory to regular for the first window and back to accessory after
    // the last. Opening the guide and closing the dashboard in between need no setter call.
    EXPECT_EQ(host.changes, 2) << "set again though unchanged";

    router->setKeepsDockIcon(true);
    router->updateActivationPolicy();
    EXPECT_EQ(host.policy, ActivationPolicy::regular);
    router->presentDashboard(std::nullopt);
    close("dashboard");
    EXPECT_EQ(host.policy, ActivationPolicy::regular);
    // Only the kept icon added a change, from 2 to 3. With the policy already regular, opening and
    // closing the dashboard call the setter no more.
    EXPECT_EQ(host.changes, 3);
}

TEST_F(RouterFixture, TheDashboardCannotBeMadeSmallerThanItsSizeAndTheGuideNotResized) {
    router->presentDashboard(std::nullopt);
    QWidget* dashboard = router->window("dashboard");
    EXPECT_EQ(router->minimumFrame("dashboard"), QSize(1180, 740));
    struct Case {
        QSize proposed, expected;
    };
    // Each dimension is raised by itself: 1000x800 becomes 1180x800 and 1300x600 becomes 1300x740,
    // while 1500x950 is large enough to pass unchanged.
    for (auto [proposed, expected] :
         {Case{{1000, 800}, {1180, 800}}, Case{{1300, 600}, {1300, 740}},
          Case{{100, 100}, {1180, 740}}, Case{{1500, 950}, {1500, 950}}}) {
        dashboard->resize(proposed);
        // Read straight after resize(), with no events run, so the minimum has to hold within the
        // call itself.
        EXPECT_EQ(dashboard->size(), expected) << proposed.width() << "x" << proposed.height();
    }

    openGuide();
    QWidget* guide = router->window(kOnboardingWindow);
    EXPECT_EQ(guide->windowTitle(), "Welcome to Tidewarden");
    // Asks for more in both directions. The dashboard only has a lower bound to respect here,
    // whereas the guide must not grow either.
    guide->resize(900, 700);
    EXPECT_EQ(guide->size(), QSize(720, 560));
}

TEST_F(RouterFixture, ASavedFrameIsRestoredAndRaisedToTheMinimumFromItsOrigin) {
    struct Case {
        QSize saved, opened;
    };
    for (auto [saved, opened] : {Case{{1000, 700}, {1180, 740}}, Case{{1400, 900}, {1400, 900}},
                                 Case{{1300, 700}, {1300, 740}}}) {
        // Shown, as a window whose frame is saved has been, so its frame has its margins.
        QWidget reference;
        reference.resize(saved);
        // A corner away from the screen's origin, so that a restored position can be told from a
        // default one.
        reference.move(140, 90);
        reference.show();
        // Stored anew on each pass, over the frame that closing the dashboard saved on the pass
        // before.
        storeFrame(defaults, "dashboard", reference.saveGeometry());

        router->presentDashboard(std::nullopt);
        QWidget* dashboard = router->window("dashboard");
        EXPECT_EQ(dashboard->size(), opened) << saved.width() << "x" << saved.height();
        // A frame that is too small grows right and down from its saved corner: 1000x700 opens as
        // 1180x740 with the same position.
        EXPECT_EQ(dashboard->pos(), reference.pos());
        close("dashboard");
    }
}

TEST_F(RouterFixture, AMovedWindowOpensWhereItWasLeftAndAnUnreadableFrameIsCentred) {
    router->presentDashboard(std::nullopt);
    QWidget* dashboard = router->window("dashboard");
    dashboard->resize(1300, 800);
    dashboard->move(60, 50);
    // Read back instead of assuming 60, 50, because the windowing platform has the last word on
    // where a window lands.
    QPoint left = dashboard->pos();
    close("dashboard");
    // Closing is what saves the frame; nothing else in this test writes to the defaults before
    // this point.
    ASSERT_TRUE(defaults.data("Tidewarden.dashboard").has_value());

    router->presentDashboard(std::nullopt);
    EXPECT_EQ(router->window("dashboard")->pos(), left);
    EXPECT_EQ(router->window("dashboard")->size(), QSize(1300, 800));
    close("dashboard");

    // Two ways to be unreadable: data that is no geometry, and a value of the wrong type, even
    // though its text looks like a size. Both must fall back to the standard size and the centre.
    for (auto bad : {platform::defaults::Value::data(std::string_view("not a frame")),
                     platform::defaults::Value::string("1180x740")}) {
        // Replaces the readable frame that the last close has just saved.
        defaults.set("Tidewarden.dashboard", bad);
        router->presentDashboard(std::nullopt);
        QWidget* reopened = router->window("dashboard");
        EXPECT_EQ(reopened->size(), QSize(1180, 740));
        QRect expected(QPoint(), reopened->size());
        expected.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
        // manhattanLength() adds the distances in x and y, so an offset of 2 and 2 still passes.
        // The slack absorbs rounding when a centre falls between pixels.
        EXPECT_LE((reopened->geometry().center() - expected.center()).manhattanLength(), 4);
        close("dashboard");
    }
}

TEST_F(RouterFixture, AMinimisedOrHiddenDashboardIsNotOnScreen) {
    router->presentDashboard(std::nullopt);
    QWidget* dashboard = router->window("dashboard");
    ASSERT_TRUE(navigation.dashboardOnScreen.get());

    dashboard->showMinimized();
    // Minimising is reported through an event, so the state is awaited and not read at once.
    ASSERT_TRUE(processEventsUntil([&] { return !navigation.dashboardOnScreen.get(); }));
    EXPECT_FALSE(router->isDashboardVisible());
    // Open and visible are separate answers: a minimised window is still open, but nobody can see
    // it.
    EXPECT_TRUE(router->isWindowOpen("dashboard"));

    // Presenting must restore the minimised window itself; the old `dashboard` pointer is used
    // again below.
    router->presentDashboard(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return navigation.dashboardOnScreen.get(); }));
    EXPECT_FALSE(dashboard->isMinimized());

    dashboard->hide();
    // hide() and show() deliver their events before they return, so no waiting is needed here.
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    dashboard->show();
    EXPECT_TRUE(navigation.dashboardOnScreen.get());

    // The guide's visibility is not the dashboard's.
    openGuide();
    router->window(kOnboardingWindow)->hide();
    EXPECT_TRUE(navigation.dashboardOnScreen.get());
}

TEST_F(RouterFixture, ALockedScreenHidesTheLiveViewsWhateverIsOpen) {
    platform::desktop::WorkspaceEvents workspace;
    router->followScreenLock(workspace);
    // With both the popover and the dashboard showing, the lock has to override two reasons for
    // being visible.
    router->setPopoverVisible(true);
    router->presentDashboard(std::nullopt);
    QWidget* dashboard = router->window("dashboard");
    // Showing the popover and opening the window have already raised the counter, so later checks
    // are relative to this value.
    const int changesBefore = liveViewChanges;

    workspace.screenDidLock.emit();
    EXPECT_FALSE(router->isDashboardVisible());
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    EXPECT_TRUE(router->isWindowVisible("dashboard")) << "the window itself stays as it was";
    workspace.screenDidLock.emit();  // told twice, changed once
    EXPECT_EQ(liveViewChanges, changesBefore + 1);

    // Shown again while locked, it is still not looked at; unlocking brings it back.
    dashboard->hide();
    dashboard->show();
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    workspace.screenDidUnlock.emit();
    EXPECT_TRUE(router->isDashboardVisible());
    EXPECT_TRUE(navigation.dashboardOnScreen.get());
    // One change for the lock and one for the unlock; hiding and showing the window in between
    // added none.
    EXPECT_EQ(liveViewChanges, changesBefore + 2);

    // A dashboard hidden while locked stays off screen after the unlock; with no window at all
    // locking changes only the popover's part.
    workspace.screenDidLock.emit();
    dashboard->hide();
    workspace.screenDidUnlock.emit();
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    close("dashboard");
    workspace.screenDidLock.emit();
    EXPECT_FALSE(router->isDashboardVisible());
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    workspace.screenDidUnlock.emit();
    EXPECT_TRUE(router->isDashboardVisible()) << "the popover still shows";
}

TEST_F(RouterFixture, ThePopoverFlagChangesOnlyOnAChangeAndRefreshesOnlyWhenShown) {
    router->setPopoverVisible(false);
    // The popover starts hidden, so setting false is no change and raises neither counter.
    EXPECT_EQ(liveViewChanges, 0);
    EXPECT_EQ(powerModeRefreshes, 0);

    router->setPopoverVisible(true);
    EXPECT_TRUE(router->popoverVisible());
    EXPECT_TRUE(router->isDashboardVisible()) << "no window is open, but the popover shows";
    EXPECT_EQ(liveViewChanges, 1);
    EXPECT_EQ(powerModeRefreshes, 1);

    router->setPopoverVisible(true);
    EXPECT_EQ(liveViewChanges, 1);
    EXPECT_EQ(powerModeRefreshes, 1);

    router->setPopoverVisible(false);
    EXPECT_FALSE(router->isDashboardVisible());
    EXPECT_EQ(liveViewChanges, 2);
    // Hiding counts as a change of the live views, which makes 2, but asks for no power mode
    // refresh.
    EXPECT_EQ(powerModeRefreshes, 1);
}

TEST_F(RouterFixture, TheGuideClosesItselfThroughTheRouterAndTheFramesSurviveTheRouter) {
    openGuide();
    router->window(kOnboardingWindow)->move(30, 40);
    QPoint left = router->window(kOnboardingWindow)->pos();
    router->presentDashboard(std::nullopt);
    // Both windows are still open, so destroying the router has to save their frames without any
    // close() before it.
    router.reset();
    EXPECT_TRUE(defaults.data("Tidewarden.onboarding").has_value());
    EXPECT_TRUE(defaults.data("Tidewarden.dashboard").has_value());

    // A second router over the same defaults takes the place of the next run of the application.
    router = std::make_unique<QtWindowRouter>(
        QtWindowRouter::Dependencies{navigation, defaults, host, {}});
    openGuide();
    EXPECT_EQ(router->window(kOnboardingWindow)->pos(), left);
    EXPECT_EQ(router->window(kOnboardingWindow)->size(), QSize(720, 560));
}

TEST_F(RouterFixture, WorkHeldForTheFirstWindowRunsOnceAfterItIsDrawn) {
    int runs = 0;
    bool drawnBefore = false;
    // Bound far off: only the drawing can let it run here.
    router->afterFirstWindowDrawn(
        [&] {
            ++runs;
            // The window is looked up before its attribute is read, because work that ran too
            // early would find none.
            drawnBefore = router->window(kOnboardingWindow) &&
                          router->window(kOnboardingWindow)->testAttribute(Qt::WA_WState_Visible);
        },
        std::chrono::minutes(5));
    openGuide();
    // openGuide() returns before the work has run; it needs a turn of the event loop.
    EXPECT_EQ(runs, 0) << "ran before the window was drawn";
    ASSERT_TRUE(processEventsUntil([&] { return runs == 1; }));
    EXPECT_TRUE(drawnBefore);

    // Later windows and later drawing run nothing more.
    router->presentDashboard(std::nullopt);
    router->window(kOnboardingWindow)->update();
    // The condition is never true, so this just runs events for the whole span and gives a second
    // run the chance to show up.
    processEventsUntil([] { return false; }, 200);
    EXPECT_EQ(runs, 1);
}

TEST_F(RouterFixture, WorkHeldForAWindowThatIsNeverDrawnRunsAtItsBoundOrWhenTheWindowHides) {
    int runs = 0;
    // No window is open at all, so only the bound of 50 ms can let the work run.
    router->afterFirstWindowDrawn([&] { ++runs; }, std::chrono::milliseconds(50));
    ASSERT_TRUE(processEventsUntil([&] { return runs == 1; }, 5000));

    // Hidden before any of it was drawn: hiding lets it run as drawing would have.
    openGuide();
    // Works off the events left from opening the guide, so that a late drawing does not release
    // the work registered next. With its bound five minutes away, the hide is what releases it.
    processEventsUntil([] { return false; }, 100);
    router->afterFirstWindowDrawn([&] { ++runs; }, std::chrono::minutes(5));
    router->window(kOnboardingWindow)->hide();
    ASSERT_TRUE(processEventsUntil([&] { return runs == 2; }));
}

}  // namespace
}  // namespace tw::app
