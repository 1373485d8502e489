/*
 * Checks that keeping the computer or its screens awake takes and gives back the right inhibitors,
 * and that sleep and screen signals reach a watcher. One fake object plays both logind and the
 * screen saver, on two private buses, and answers in a second thread while the test's thread may
 * be blocked in a call. Its records are therefore shared between threads and guarded by its mutex.
 * A system assertion is followed through a pipe, a display assertion through the number that the
 * screen saver hands out. Failures are compared as whole sentences, since users read them.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/qt/DBusPowerAssertions.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using desktop::AssertionType;

// logind and the screen saver on private buses, answering from a thread of their own so the
// code under test may block on its calls. logind hands out the write end of a pipe whose read
// end tells when every copy of the inhibitor is closed.
class FakeDesktopServices final : public QDBusVirtualObject {
  public:
    ~FakeDesktopServices() override {
        // The read ends stay open until here, so a test can ask about an inhibitor at any time
        // before the fixture goes.
        for (int fd : inhibitorReadEnds) ::close(fd);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // This runs in the services' thread while the test reads the same lists from its own.
        std::lock_guard lock(mutex);
        const auto args = message.arguments();
        if (message.interface() == logind::interface && message.member() == "Inhibit") {
            // A refusal returns before anything is recorded or a pipe is made, so refused calls
            // leave no entry and do not shift the indexes of the inhibitors.
            if (refuse) {
                connection.send(message.createErrorReply("org.freedesktop.DBus.Error.AccessDenied",
                                                         "Permission denied"));
                return true;
            }
            inhibitArgs.push_back(args);
            // The read end, fds[0], stays here and the write end, fds[1], goes to the caller. No
            // write end may stay open on this side, or the read end would never report that the
            // caller let go.
            int fds[2];
            if (::pipe(fds) != 0) return false;
            inhibitorReadEnds.push_back(fds[0]);
            connection.send(
                message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
            ::close(fds[1]);  // the message keeps its own copy
            return true;
        }
        if (message.interface() == screensaver::interface && message.member() == "Inhibit") {
            screenArgs.push_back(args);
            // The number follows from the count after the call was recorded: the first inhibitor
            // gets 40 + 1 = 41, the second 42.
            connection.send(message.createReply(uint(40 + screenArgs.size())));
            return true;
        }
        if (message.interface() == screensaver::interface && message.member() == "UnInhibit") {
            // The number the caller gives back, to be compared with the one it was handed; a
            // missing argument would be recorded as 0.
            uninhibited.push_back(args.value(0).toUInt());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    // True once every copy of the write end handed out under `index` is closed.
    bool inhibitorReleased(std::size_t index) {
        std::lock_guard lock(mutex);
        // An index for which no inhibitor was handed out throws here rather than reading past the
        // list.
        pollfd p{inhibitorReadEnds.at(index), POLLIN, 0};
        // With a timeout of 0 this looks without waiting. Nothing is ever written to the pipe, so
        // poll reports an event only when the write end is gone.
        if (::poll(&p, 1, 0) != 1) return false;
        char c;
        // A read of 0 bytes is the end of the pipe, which comes only after the last copy of the
        // write end is closed.
        return ::read(p.fd, &c, 1) == 0;
    }

    // Guards the flag and the lists below. It is not recursive, so a test must let go of it before
    // calling inhibitorReleased, which takes it too.
    std::mutex mutex;
    bool refuse = false;
    std::vector<QList<QVariant>> inhibitArgs;
    std::vector<QList<QVariant>> screenArgs;
    std::vector<uint> uninhibited;
    std::vector<int> inhibitorReadEnds;
};

class AssertionsOnPrivateBuses : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        ASSERT_TRUE(systemBus.started() && sessionBus.started())
            << "dbus-daemon did not start (scripts/setup installs it)";
        thread.start();
        // Moved before it is registered, so that calls are handled in the other thread from the
        // first one on. Handled in the test's thread, a blocking call would wait for an answer
        // that this same thread had to give.
        services.moveToThread(&thread);
        auto systemSide = systemBus.connect("logind");
        auto sessionSide = sessionBus.connect("screensaver");
        ASSERT_TRUE(systemSide.registerVirtualObject(logind::path, &services));
        ASSERT_TRUE(systemSide.registerService(logind::service));
        ASSERT_TRUE(sessionSide.registerVirtualObject(screensaver::path, &services));
        ASSERT_TRUE(sessionSide.registerService(screensaver::service));
    }
    void TearDown() override {
        // The thread has to end before the members are destroyed: the services must not be in the
        // middle of a call, and a QThread must not be destroyed while it runs.
        thread.quit();
        thread.wait();
    }

    testing::PrivateSessionBus systemBus;  // plays the system bus
    testing::PrivateSessionBus sessionBus;
    QThread thread;
    FakeDesktopServices services;
};

TEST_F(AssertionsOnPrivateBuses, InhibitorsAreTakenAndReleased) {
    // The first connection leads to logind and the second to the screen saver, so each assertion
    // type depends on a different bus.
    DBusPowerAssertions assertions(systemBus.connect("app-system"), sessionBus.connect("app"));
    auto system =
        assertions.create(AssertionType::preventUserIdleSystemSleep, "Tidewarden Sleep Control");
    ASSERT_TRUE(system.ok()) << system.error;
    auto display =
        assertions.create(AssertionType::preventUserIdleDisplaySleep, "Tidewarden Sleep Control");
    ASSERT_TRUE(display.ok()) << display.error;
    {
        // Held only for this block, because inhibitorReleased below locks the same mutex.
        std::lock_guard lock(services.mutex);
        ASSERT_EQ(services.inhibitArgs.size(), 1u);
        EXPECT_EQ(services.inhibitArgs[0],
                  (QList<QVariant>{"idle", "Tidewarden", "Tidewarden Sleep Control", "block"}));
        ASSERT_EQ(services.screenArgs.size(), 1u);
        EXPECT_EQ(services.screenArgs[0],
                  (QList<QVariant>{"Tidewarden", "Tidewarden Sleep Control"}));
    }
    // The inhibitor must last as long as the assertion, so the descriptor has to be kept open
    // after create has returned.
    EXPECT_FALSE(services.inhibitorReleased(0));

    assertions.release(system.id);
    // Asked straight after release without running the event loop, so the descriptor must be
    // closed by the time release returns.
    EXPECT_TRUE(services.inhibitorReleased(0));
    assertions.release(display.id);
    assertions.release(display.id);  // twice is harmless
    // Giving back the display assertion is a message to the other thread, so it has to be waited
    // for. The lock is taken anew for each look, which lets the services record the call in
    // between.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        std::lock_guard lock(services.mutex);
        return !services.uninhibited.empty();
    }));
    std::lock_guard lock(services.mutex);
    // 41 is the number handed out for the first and only screen saver inhibitor.
    EXPECT_EQ(services.uninhibited, (std::vector<uint>{41}));
}

TEST_F(AssertionsOnPrivateBuses, RefusalAndMissingServicesAreSentences) {
    {
        // The services' thread reads this flag, so it is changed under the lock, before the first
        // call is made.
        std::lock_guard lock(services.mutex);
        services.refuse = true;
    }
    DBusPowerAssertions assertions(systemBus.connect("app-system"), sessionBus.connect("app"));
    auto refused = assertions.create(AssertionType::preventUserIdleSystemSleep, "x");
    EXPECT_FALSE(refused.ok());
    // The sentences follow "Tidewarden couldn't keep your Mac awake.": what this computer lacks
    // or refuses, in words that need no knowledge of the desktop's service names.
    EXPECT_EQ(refused.error,
              "This computer's login manager refused to keep it awake (Permission denied).");

    // Two different lacks are set up: here a bus that works but has neither service on it, and
    // below a connection that never reached a bus. Each has its own sentence.
    testing::PrivateSessionBus empty;
    ASSERT_TRUE(empty.started());
    DBusPowerAssertions lonely(empty.connect("a"), empty.connect("b"));
    // Nothing listens at this path, so the connection stays unconnected, which is confirmed before
    // it is used.
    const auto noBus = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                     QStringLiteral("tw-no-bus"));
    ASSERT_FALSE(noBus.isConnected());
    DBusPowerAssertions busless(noBus, noBus);
    // The cases refer to the assertion objects above instead of copying them. The type picks the
    // bus: system sleep uses the first connection, display sleep the second.
    const struct {
        const char* name;
        DBusPowerAssertions& assertions;
        AssertionType type;
        const char* error;
    } cases[] = {
        {"no login manager", lonely, AssertionType::preventUserIdleSystemSleep,
         "This computer has no login manager, which keeps it awake on request."},
        {"no screen saver", lonely, AssertionType::preventUserIdleDisplaySleep,
         "This computer has no screen saver service that can keep its screens on."},
        {"no system bus", busless, AssertionType::preventUserIdleSystemSleep,
         "This computer has no system message bus, through which a program asks it to stay "
         "awake."},
        {"no session bus", busless, AssertionType::preventUserIdleDisplaySleep,
         "This computer has no session message bus, through which a program keeps its screens "
         "on."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = c.assertions.create(c.type, "x");
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.error, c.error);
    }
}

TEST_F(AssertionsOnPrivateBuses, SleepAndScreenEventsArrive) {
    std::vector<std::string> seen;
    // The flag in each signal gives the direction: true means that sleep is coming or the screens
    // went off, false that they are back.
    DBusWorkspaceWatcher watcher(
        [&](bool sleeping) { seen.push_back(sleeping ? "willSleep" : "didWake"); },
        [&](bool off) { seen.push_back(off ? "screensDidSleep" : "screensDidWake"); },
        systemBus.connect("w-system"), sessionBus.connect("w"));

    // Sends a signal as the real service would, with the flag as its only argument, from a
    // connection separate from the watcher's.
    auto announce = [](QDBusConnection c, const char* path, const char* iface, const char* member,
                       bool value) {
        auto signal = QDBusMessage::createSignal(path, iface, member);
        signal << value;
        c.send(signal);
    };
    auto system = systemBus.connect("emitter-system");
    auto session = sessionBus.connect("emitter");
    // The screen signals enclose the sleep signals in the order sent, but they travel on another
    // bus, so they may arrive before, between or after them.
    announce(session, screensaver::path, screensaver::interface, "ActiveChanged", true);
    announce(system, logind::path, logind::interface, "PrepareForSleep", true);
    announce(system, logind::path, logind::interface, "PrepareForSleep", false);
    announce(session, screensaver::path, screensaver::interface, "ActiveChanged", false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return seen.size() == 4; }));
    // Each bus keeps its own order; the two buses may interleave.
    std::vector<std::string> sleepWake, screens;
    // Sorts by prefix: screensDidSleep and screensDidWake go to one list, willSleep and didWake to
    // the other, each in order of arrival.
    for (const auto& e : seen) (e.starts_with("screens") ? screens : sleepWake).push_back(e);
    EXPECT_EQ(sleepWake, (std::vector<std::string>{"willSleep", "didWake"}));
    EXPECT_EQ(screens, (std::vector<std::string>{"screensDidSleep", "screensDidWake"}));
}

}  // namespace
}  // namespace tw::platform::qt
