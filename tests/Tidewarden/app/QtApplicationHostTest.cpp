/*
 * Checks QtApplicationHost against a real QApplication: the activation policy, quitting, the
 * appearance and bringing windows back. The host works on a Termination whose final action adds to
 * a counter, so quits that come through the host or through Qt's own event can be followed without
 * ending the test process. The preparation set by a test holds a quit open, and either its
 * callback or a second request completes it.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QWidget>
#include <optional>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/app/Termination.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"

namespace tw::app {
namespace {

using design::testing::designApp;
using design::testing::processEventsUntil;

struct HostFixture : ::testing::Test {
    // First: the host needs the application when it is made.
    QApplication& app = designApp();
    int quits = 0;
    // Stands after the counter it changes and before the host that is given it, so both are ready
    // when they are needed.
    Termination termination{[this] { ++quits; }};
    QtApplicationHost host{termination};
};

TEST_F(HostFixture, ThePolicyStartsAccessoryAndIsToldOncePerChange) {
    // Counts the signals: of the three calls below the repeated regular changes nothing, which
    // leaves 2.
    QSignalSpy told(&host, &QtApplicationHost::activationPolicyChanged);
    EXPECT_EQ(host.activationPolicy(), ActivationPolicy::accessory);
    host.setActivationPolicy(ActivationPolicy::regular);
    host.setActivationPolicy(ActivationPolicy::regular);
    EXPECT_EQ(host.activationPolicy(), ActivationPolicy::regular);
    host.setActivationPolicy(ActivationPolicy::accessory);
    EXPECT_EQ(told.count(), 2);
    // Closing the last window does not end a menu-bar application.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(HostFixture, QuittingTakesTheOneQuittingPath) {
    // Drops its callback, so the first request stays open and a second one has to end it.
    termination.setPreparation([](std::function<void()>) {});
    host.requestTermination();
    EXPECT_TRUE(termination.terminating());
    EXPECT_EQ(quits, 0) << "quit without waiting for the model";
    host.requestTermination();
    EXPECT_EQ(quits, 1);
}

TEST_F(HostFixture, QtsOwnQuitRequestTakesTheSamePath) {
    bool prepared = false;
    std::function<void()> done;
    termination.setPreparation([&](std::function<void()> finish) {
        prepared = true;
        done = std::move(finish);
    });
    QEvent quit(QEvent::Quit);
    // Delivered synchronously, so the preparation has already run when this returns.
    QCoreApplication::sendEvent(qApp, &quit);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(quits, 0);
    done();
    EXPECT_EQ(quits, 1);
}

TEST_F(HostFixture, TheAppearanceGoesToTheWholeApplication) {
    // One object for the whole process, so a choice made here outlasts the test. The table below
    // ends with system, which leaves no choice behind.
    auto& appearance = design::ApplicationAppearance::shared();
    host.setAppearance(model::AppearanceMode::dark);
    EXPECT_EQ(appearance.choice(), design::Appearance::dark);
    EXPECT_EQ(appearance.effective(), design::Appearance::dark);

    // Each setting reaches the widget kit as its own choice; "system" chooses none, so the
    // application follows the desktop.
    const struct {
        model::AppearanceMode mode;
        std::optional<design::Appearance> choice;
    } cases[] = {
        {model::AppearanceMode::light, design::Appearance::light},
        {model::AppearanceMode::dark, design::Appearance::dark},
        {model::AppearanceMode::system, std::nullopt},
    };
    for (const auto& c : cases) {
        host.setAppearance(c.mode);
        EXPECT_EQ(appearance.choice(), c.choice) << model::rawValue(c.mode);
    }
}

TEST_F(HostFixture, ActivatingBringsBackAMinimisedWindowAndMakesItActive) {
    QWidget window;
    window.showMinimized();
    host.activate();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
    // The window system reports activation through events, so this is waited for, while the two
    // checks above must hold as soon as activate() returns.
    EXPECT_TRUE(processEventsUntil([&] { return QApplication::activeWindow() == &window; }));
}

}  // namespace
}  // namespace tw::app
