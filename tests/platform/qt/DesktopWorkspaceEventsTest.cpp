/*
 * Checks that news from logind, the screen saver, the Mac's notifications, the list of running
 * applications and Qt's application state comes out as one set of workspace events. Two private
 * daemons play the system and session buses, and fakes supply the applications and notifications.
 * A Recorder subscribes to the events and keeps their names in order, so a test can compare one
 * list. Delivery is asynchronous: after each cause the tests process events until the list has
 * grown, or for a fixed time where nothing may come.
 */
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QGuiApplication>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mac/Protocol.hpp"
#include "platform/qt/DesktopWorkspaceEvents.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "platform/testing/FakeNotifyCenter.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "support/FakeLogind.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

const std::string kLowPowerMode(mac::protocol::notifyName::lowPowerMode);

// Records every event by name, and whether any came on a thread other than the main actor's.
struct Recorder {
    // The callbacks capture this, so a Recorder must stay where it was made and must not be copied
    // or moved.
    explicit Recorder(desktop::WorkspaceEvents& events) {
        // The name is captured by value, since the parameter is gone by the time the signal fires.
        auto add = [&](const observe::Signal<>& signal, std::string name) {
            subscriptions.push_back(signal.subscribe([this, name] { record(name); }));
        };
        add(events.willSleep, "willSleep");
        add(events.didWake, "didWake");
        add(events.screensDidSleep, "screensDidSleep");
        add(events.screensDidWake, "screensDidWake");
        add(events.screenDidLock, "screenDidLock");
        add(events.screenDidUnlock, "screenDidUnlock");
        add(events.didBecomeActive, "didBecomeActive");
        add(events.powerStateDidChange, "powerStateDidChange");
        // The two application signals carry the application, so they do not go through add. One
        // without a bundle identifier is recorded as "launched ?".
        subscriptions.push_back(events.didLaunchApplication.subscribe([this](const auto& app) {
            record("launched " + app->bundleIdentifier.value_or("?"));
        }));
        subscriptions.push_back(events.didTerminateApplication.subscribe(
            [this](const auto& app) { record("ended " + app->bundleIdentifier.value_or("?")); }));
    }
    void record(std::string name) {
        // Once set, the flag stays set, so a single event on a wrong thread is still visible at
        // the end of the test.
        offMainThread = offMainThread || QThread::currentThread() != mainThread;
        seen.push_back(std::move(name));
    }

    // Taken when the Recorder is made, which therefore has to happen on the main thread.
    QThread* mainThread = QThread::currentThread();
    bool offMainThread = false;
    std::vector<std::string> seen;
    // Declared last, so it is destroyed before the members the callbacks write to.
    std::vector<observe::Subscription> subscriptions;
};

// Broadcasts a signal with one boolean argument. The receiver sees the connection it came from as
// the sender, so the caller picks the bus and the identity by the connection it passes.
void announce(QDBusConnection bus, const char* path, const char* interface, const char* member,
              bool value) {
    auto signal = QDBusMessage::createSignal(path, interface, member);
    signal << value;
    bus.send(signal);
}

class DesktopWorkspaceEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        ASSERT_TRUE(systemBus.started() && sessionBus.started())
            << "dbus-daemon did not start (scripts/setup installs it)";
    }

    // The object works with the fixture's executor and fakes, so a test has to drop it before the
    // fixture goes; holding it in a local does that.
    std::unique_ptr<DesktopWorkspaceEvents> make() {
        return std::make_unique<DesktopWorkspaceEvents>(executor, systemBus.connect("app-system"),
                                                        sessionBus.connect("app"), applications,
                                                        notify, 0.02);
    }

    testing::PrivateSessionBus systemBus;  // plays the system bus
    testing::PrivateSessionBus sessionBus;
    QtExecutor executor;
    apps::FakeRunningApplications applications;
    notify::FakeNotifyCenter notify;
};

TEST_F(DesktopWorkspaceEventsTest, EverySourceReachesOneSetOfEventsOnTheMainActor) {
    applications.add({10, "org.example.Running", "Running"});  // already there: no launch
    auto system = systemBus.connect("logind");
    testing::FakeLogind fakeLogind;
    // Published before the object under test is made, so that its first question about the session
    // finds logind on the bus.
    ASSERT_TRUE(fakeLogind.publish(system));
    auto desktop = make();
    Recorder recorder(desktop->events());
    // The session's lock is followed once it was read the first time.
    ASSERT_TRUE(testing::processEventsUntil([&] { return fakeLogind.hintReads == 1; }));

    auto session = sessionBus.connect("screensaver");
    // logind sends the same signal twice: true before the system sleeps, which becomes willSleep,
    // and false after it resumes, which becomes didWake.
    announce(system, logind::path, logind::interface, "PrepareForSleep", true);
    // Each event is awaited before the next cause. The sources share no common order, so without
    // these waits the list compared at the end could come out shuffled.
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 1; }));
    announce(system, logind::path, logind::interface, "PrepareForSleep", false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 2; }));
    // The screen saver's signal on the session bus stands for the screens sleeping and waking;
    // locking is a separate event and comes from the session's hint below.
    announce(session, screensaver::path, screensaver::interface, "ActiveChanged", true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 3; }));
    announce(session, screensaver::path, screensaver::interface, "ActiveChanged", false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 4; }));
    fakeLogind.setLockedHint(true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 5; }));
    fakeLogind.setLockedHint(false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 6; }));

    // The Mac announces on a thread of its own.
    std::thread([&] { notify.post(kLowPowerMode); }).join();
    // The posting thread has already ended here. The event must still be recorded on the main
    // thread, which offMainThread checks at the end.
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 7; }));

    applications.add({20, "org.example.Editor", "Editor"});
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 8; }));
    // Process 10 was there from the start and so gave no launch, yet its end is told.
    applications.remove(10);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 9; }));

    // As Qt tells of the application's state.
    auto& application = static_cast<QGuiApplication&>(testing::qtApplication());
    desktop->followApplicationState(application);
    // Becoming inactive has no event of its own: the two emissions take the count from 9 to 10,
    // not to 11.
    Q_EMIT application.applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT application.applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 10; }));

    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{"willSleep", "didWake", "screensDidSleep", "screensDidWake",
                                        "screenDidLock", "screenDidUnlock", "powerStateDidChange",
                                        "launched org.example.Editor", "ended org.example.Running",
                                        "didBecomeActive"}));
    EXPECT_FALSE(recorder.offMainThread);
}

// The two sources are joined by "or", and an event comes only when the joined value changes. A
// second source locking adds nothing, and the first one unlocking does not unlock the screen while
// the other still holds.
TEST_F(DesktopWorkspaceEventsTest, TheScreenIsLockedWhileTheSessionOrTheMacSaysSo) {
    testing::FakeLogind fakeLogind;
    ASSERT_TRUE(fakeLogind.publish(systemBus.connect("logind")));
    auto desktop = make();
    Recorder recorder(desktop->events());
    ASSERT_TRUE(testing::processEventsUntil([&] { return fakeLogind.hintReads == 1; }));
    const std::string macLocked(mac::protocol::notifyName::screenIsLocked);
    const std::string macUnlocked(mac::protocol::notifyName::screenIsUnlocked);

    struct Step {
        const char* what;
        std::function<void()> act;
        // Counts all events since the start, not those of this step; the same number as in the
        // step before means that the step is silent.
        std::size_t seenAfter;
    };
    // Joined lock state after each step: locked, locked, locked, unlocked, locked, unlocked. It
    // changes at steps 1, 4, 5 and 6, which gives the totals 1, 1, 1, 2, 3, 4.
    const Step steps[] = {
        {"the session locks", [&] { fakeLogind.setLockedHint(true); }, 1},
        {"the Mac locks too", [&] { notify.post(macLocked); }, 1},
        {"the session unlocks", [&] { fakeLogind.setLockedHint(false); }, 1},
        {"the Mac unlocks", [&] { notify.post(macUnlocked); }, 2},
        {"the Mac alone locks", [&] { notify.post(macLocked); }, 3},
        {"and unlocks", [&] { notify.post(macUnlocked); }, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Silent steps pass this at once. The comparison is "at least" so that a surplus event
        // ends the wait too and is then caught by the exact check below.
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return recorder.seen.size() >= step.seenAfter; }, 3000));
        // Long enough for a signal on the bus to arrive before the next step.
        testing::processEventsUntil([] { return false; }, 100);
        EXPECT_EQ(recorder.seen.size(), step.seenAfter);
    }
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"screenDidLock", "screenDidUnlock",
                                                       "screenDidLock", "screenDidUnlock"}));
}

TEST_F(DesktopWorkspaceEventsTest, NothingIsEmittedOnceTheShellDropsIt) {
    auto desktop = make();
    // Points into the object, so it is good only until the reset below; it is used just to
    // subscribe.
    desktop::WorkspaceEvents* events = &desktop->events();
    int heard = 0;
    // One subscription for each route an event can take: the bus, the notification center and Qt's
    // application state.
    auto s1 = events->willSleep.subscribe([&] { ++heard; });
    auto s2 = events->powerStateDidChange.subscribe([&] { ++heard; });
    auto s3 = events->didBecomeActive.subscribe([&] { ++heard; });

    // Queued for the main actor, but not yet run there.
    desktop->applicationStateChanged(Qt::ApplicationActive);
    notify.post(kLowPowerMode);
    // No events have been processed since the two calls above, so their deliveries are still
    // pending and come up when the object is already gone.
    desktop.reset();
    // Unlike the post above, this one and the bus signal after it come when the object is gone, so
    // they test that nothing listens any more.
    notify.post(kLowPowerMode);
    announce(systemBus.connect("logind"), logind::path, logind::interface, "PrepareForSleep", true);
    // Runs to its time limit, which gives the pending deliveries and the bus signal time to do
    // their harm.
    testing::runUntil([] { return false; }, 300);
    EXPECT_EQ(heard, 0);
}

// Which processes' stamp goes with a list of applications is the composer's word: the one given
// is what the watcher asks, at its first look and at its turns after.
TEST_F(DesktopWorkspaceEventsTest, TheApplicationWatcherAsksTheProcessStampItIsGiven) {
    int asked = 0;
    DesktopWorkspaceEvents desktop(executor, systemBus.connect("app-system"),
                                   sessionBus.connect("app"), applications, notify, 0.02,
                                   [&asked]() -> std::optional<std::string> {
                                       ++asked;
                                       // The stamp stays the same on every call, so asking again
                                       // does not depend on its having changed.
                                       return "1";
                                   });
    // One call is the first look; the second shows that the later turns ask the same function.
    EXPECT_TRUE(testing::processEventsUntil([&] { return asked >= 2; }));
}

TEST_F(DesktopWorkspaceEventsTest, ALaunchThatWatchesLaterHearsNothingUntilItDoesThenAll) {
    applications.add({10, "org.example.Running", "Running"});
    // Made without any source, yet its events can be subscribed to already, so listeners need not
    // wait for watch.
    DesktopWorkspaceEvents desktop(executor, DesktopWorkspaceEvents::watchLater);
    Recorder recorder(desktop.events());
    // Lost rather than kept for later: the final list holds one powerStateDidChange, from the post
    // made after watching began.
    notify.post(kLowPowerMode);
    applications.add({20, "org.example.Editor", "Editor"});
    testing::runUntil([] { return false; }, 200);
    EXPECT_TRUE(recorder.seen.empty());

    desktop.watch(systemBus.connect("app-system"), sessionBus.connect("app"), applications, notify,
                  0.02);
    // Watching twice watches once: one event per announcement.
    desktop.watch(systemBus.connect("app-system-again"), sessionBus.connect("app-again"),
                  applications, notify, 0.02);
    // Had the second watch call taken effect, this one post would be recorded twice. The waits
    // that follow give a late second event time to show in the final list.
    notify.post(kLowPowerMode);
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 1; }));
    // What was running when watching began, the editor too, is no launch.
    testing::runUntil([] { return false; }, 100);
    applications.add({30, "org.example.Mail", "Mail"});
    ASSERT_TRUE(testing::processEventsUntil([&] { return recorder.seen.size() == 2; }));
    testing::runUntil([] { return false; }, 100);
    EXPECT_EQ(recorder.seen,
              (std::vector<std::string>{"powerStateDidChange", "launched org.example.Mail"}));
}

}  // namespace
}  // namespace tw::platform::qt
