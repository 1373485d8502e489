/*
 * Drives ApplicationDelegate through launching, reopening, opening URLs and quitting, with
 * recorders in place of the real launch parts. The closures built by launch() append a name to
 * `steps`, so a test reads the order of events from that vector, while a real QtWindowRouter over
 * in-memory defaults tells which window is open. Delegate, router and termination all work on the
 * fixture's state: a quit is counted and not performed, and the model's preparation stays
 * unfinished until a test calls the stored `finishPreparation`. Preferences are read as the last
 * recorded step of the launch, so a test sets them beforehand.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/ApplicationDelegate.hpp"
#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace tw::app {
namespace {

using design::testing::designApp;
using model::DashboardSection;

// Keeps the activation policy in a plain field, so a test can read there what the router asked
// for.
class PolicyHost final : public ActivationPolicyHost {
  public:
    ActivationPolicy activationPolicy() const override { return policy; }
    void setActivationPolicy(ActivationPolicy wanted) override { policy = wanted; }
    ActivationPolicy policy = ActivationPolicy::accessory;
};

// The application with every piece of the launch played by a recorder.
struct DelegateFixture : ::testing::Test {
    ApplicationDelegate::Launch launch() {
        // The name is captured by value because the returned closure runs long after step() has
        // ended. Capturing `this` works because the fixture outlives the delegates made in the
        // test bodies.
        auto step = [this](std::string name) { return [this, name] { steps.push_back(name); }; };
        ApplicationDelegate::Launch parts;
        parts.registerFonts = step("fonts");
        parts.installMainMenu = step("main menu");
        parts.createModel = step("model");
        // Stores the callback instead of calling it, which holds a quit in its waiting state until
        // the test runs finishPreparation.
        parts.prepareForTermination = [this](std::function<void()> done) {
            steps.push_back("prepare");
            finishPreparation = std::move(done);
        };
        // The caller gets the ownership and the QPointer merely watches: it turns null when the
        // item is destroyed, and so shows whether the item died with its delegate.
        parts.makeStatusItem = [this] {
            steps.push_back("status item");
            auto item = std::make_unique<QObject>();
            statusItem = item.get();
            return item;
        };
        parts.startModel = step("start model");
        parts.startUpdater = step("updater");
        // Read through a callback, so the launch sees the preferences as they are at this step and
        // not as they were when launch() was called.
        parts.preferences = [this] {
            steps.push_back("preferences");
            return preferences;
        };
        // Leaves no entry in `steps`, which is why the expected launch order does not mention the
        // guide.
        parts.onboardingView = [] { return std::make_unique<QLabel>("guide"); };
        parts.handleURL = [this](const std::string& url) { urls.push_back(url); };
        return parts;
    }

    // First: the windows need the application.
    QApplication& app = designApp();
    model::NavigationState navigation;
    platform::defaults::InMemoryUserDefaults defaults;
    PolicyHost host;
    // Members are built in declaration order and destroyed in reverse, so what the router is given
    // exists before it and is still there while it is torn down.
    QtWindowRouter router{{navigation, defaults, host, {}}};
    int quits = 0;
    // Ending the application is reduced to a count, so the test process survives and a quit
    // carried out twice would show as 2.
    Termination termination{[this] { ++quits; }};
    model::AppPreferences preferences;
    std::vector<std::string> steps;
    std::vector<std::string> urls;
    std::function<void()> finishPreparation;
    QPointer<QObject> statusItem;
};

// Four launches cover both preferences: unfinished onboarding opens the guide whatever
// showOnStartup says, and once it is completed showOnStartup decides whether the dashboard opens.
TEST_F(DelegateFixture, TheLaunchRunsInOrderAndOpensAtMostOneWindow) {
    struct Case {
        bool onboardingCompleted, showOnStartup;
        std::string window;  // empty: none
    };
    for (auto [completed, showOnStartup, window] :
         {Case{false, true, "onboarding"}, Case{false, false, "onboarding"},
          Case{true, true, "dashboard"}, Case{true, false, ""}}) {
        SCOPED_TRACE(std::string("completed ") + (completed ? "yes" : "no") + ", show " +
                     (showOnStartup ? "yes" : "no"));
        preferences.onboardingCompleted = completed;
        preferences.showOnStartup = showOnStartup;
        // The vector belongs to the fixture; without this the second case would also see the steps
        // of the first.
        steps.clear();
        {
            // Lives in a block of its own, so that its destruction can be checked right after the
            // block through statusItem.
            ApplicationDelegate delegate(launch(), router, termination);
            delegate.applicationDidFinishLaunching();
            // The repeated call must start nothing again, so the seven steps below appear once
            // each.
            delegate.applicationDidFinishLaunching();
            EXPECT_EQ(steps, (std::vector<std::string>{"fonts", "main menu", "model", "status item",
                                                       "start model", "updater", "preferences"}));
            EXPECT_EQ(delegate.statusController(), statusItem.data());
            EXPECT_NE(statusItem, nullptr);

            EXPECT_EQ(router.isWindowOpen("onboarding"), window == "onboarding");
            EXPECT_EQ(router.isWindowOpen("dashboard"), window == "dashboard");
            // The host is shared by all four cases. Accessory in the last one therefore also shows
            // that the policy went back after the dashboard of the third case had closed.
            EXPECT_EQ(host.policy,
                      !window.empty() ? ActivationPolicy::regular : ActivationPolicy::accessory);
            if (auto* guide = router.window("onboarding")) {
                EXPECT_EQ(guide->windowTitle(), "Welcome to Tidewarden");
                EXPECT_EQ(guide->size(), QSize(720, 560));
                // Equal minimum and maximum sizes are how a Qt window is kept from being resized.
                EXPECT_EQ(guide->minimumSize(), guide->maximumSize()) << "resizable";
                // The router outlives the case, so a guide left open would still count as open in
                // the next one.
                guide->close();
            }
            if (auto* dashboard = router.window("dashboard")) {
                EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::overview);
                dashboard->close();
            }
        }
        EXPECT_EQ(statusItem, nullptr) << "the menu-bar item outlived its delegate";
    }
}

// After the first reopen, the method is tried with the dashboard already open, after it was
// closed, and with the guide open instead.
TEST_F(DelegateFixture, ReopeningOpensTheDashboardAtItsLastSectionOnlyWhenNothingShows) {
    preferences.onboardingCompleted = true;
    ApplicationDelegate delegate(launch(), router, termination);
    delegate.applicationDidFinishLaunching();

    delegate.reopen();
    ASSERT_TRUE(router.isWindowOpen("dashboard"));
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::overview);
    EXPECT_EQ(router.window("dashboard")->size(), QSize(1180, 740));

    navigation.dashboardSection.set(DashboardSection::history);
    QWidget* dashboard = router.window("dashboard");
    // The same pointer and the same place after the reopen show that the window was neither
    // rebuilt nor positioned again.
    dashboard->move(200, 150);
    // Read back instead of assumed, since the platform may adjust a requested position.
    QPoint at = dashboard->pos();
    delegate.reopen();
    EXPECT_EQ(router.window("dashboard"), dashboard);
    EXPECT_EQ(dashboard->pos(), at);

    // The section set to history survives the close because it is held in the navigation state and
    // not in the window.
    dashboard->close();
    delegate.reopen();
    EXPECT_TRUE(router.isWindowOpen("dashboard"));
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::history);

    // A visible guide counts as a window showing.
    router.window("dashboard")->close();
    router.openWindow("onboarding", "Welcome to Tidewarden", false, QSize(720, 560), {});
    delegate.reopen();
    EXPECT_FALSE(router.isWindowOpen("dashboard"));
}

// No launch has run here, so opening URLs does not depend on one. The mail address is passed on
// like the others, which leaves judging a URL to handleURL.
TEST_F(DelegateFixture, UrlsAreHandledOneByOneInOrder) {
    ApplicationDelegate delegate(launch(), router, termination);
    delegate.openURLs({});
    EXPECT_TRUE(urls.empty());
    delegate.openURLs({"tidewarden://limit/80", "tidewarden://dashboard/general", "mailto:x"});
    EXPECT_EQ(urls, (std::vector<std::string>{"tidewarden://limit/80",
                                              "tidewarden://dashboard/general", "mailto:x"}));
}

// The first request starts the preparation and leaves quits at 0, the second raises it to 1
// without waiting, and the late finishPreparation must not raise it to 2.
TEST_F(DelegateFixture, QuittingWaitsForTheModelOnceAndASecondQuitEndsAtOnce) {
    preferences.onboardingCompleted = true;
    ApplicationDelegate delegate(launch(), router, termination);
    delegate.applicationDidFinishLaunching();
    steps.clear();

    delegate.requestTermination();
    EXPECT_EQ(steps, (std::vector<std::string>{"prepare"}));
    EXPECT_EQ(quits, 0);
    delegate.requestTermination();
    EXPECT_EQ(quits, 1);
    finishPreparation();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"prepare"}));
}

// Nothing has been launched, so there is no model to wait for. The empty `steps` shows that the
// preparation was not even asked.
TEST_F(DelegateFixture, AQuitBeforeTheModelExistsEndsAtOnce) {
    ApplicationDelegate delegate(launch(), router, termination);
    delegate.requestTermination();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace tw::app
