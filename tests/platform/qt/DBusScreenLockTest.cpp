/*
 * Runs a lock request and a lock watcher against a fake logind on a private bus daemon. The tests
 * steer the fake through its switches (knowsAuto, inSession, lockedHint) and read back what it
 * recorded (askedFor, locked, hintReads). D-Bus traffic is asynchronous, so an expected effect is
 * awaited by processing events, while expected silence is checked after a fixed wait. The lock
 * fixture publishes the fake from the test body; the watcher fixture does so in SetUp, before a
 * watcher makes its first read.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/qt/DBusPowerAssertions.hpp"
#include "platform/qt/DBusScreenLock.hpp"
#include "support/FakeLogind.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using testing::FakeLogind;

class DBusScreenLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        // A fatal failure here keeps the test body from running, so no test waits on a bus that is
        // not there.
        ASSERT_TRUE(systemBus.started()) << "dbus-daemon did not start (scripts/setup installs it)";
    }

    void publishLogind() { ASSERT_TRUE(logind.publish(systemBus.connect("logind"))); }

    // Declared before the fake, so it is destroyed after it: the daemon outlives what is published
    // on it.
    testing::PrivateSessionBus systemBus;  // plays the system bus
    FakeLogind logind;
};

TEST_F(DBusScreenLockTest, LocksTheCallersSession) {
    publishLogind();
    for (bool knowsAuto : {true, false}) {
        SCOPED_TRACE(knowsAuto ? "current logind" : "logind without \"auto\"");
        logind.knowsAuto = knowsAuto;
        // Both passes share one fake. With the first pass's entry left in locked, the wait below
        // would end at once and prove nothing.
        logind.askedFor.clear();
        logind.locked.clear();
        DBusScreenLock lock(systemBus.connect("app"));
        lock.lockNow();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !logind.locked.empty(); }));
        // "auto" is asked for first and the process id only after that is refused: for process
        // 4242 the lists are {"auto"} and {"auto", "4242"}.
        std::vector<std::string> asked = {"auto"};
        if (!knowsAuto) asked.push_back(std::to_string(::getpid()));
        EXPECT_EQ(logind.askedFor, asked);
        EXPECT_EQ(logind.locked, (std::vector<std::string>{FakeLogind::kSession}));
    }
}

TEST_F(DBusScreenLockTest, OutsideASessionOrWithoutLogindNothingHappens) {
    publishLogind();
    logind.inSession = false;
    DBusScreenLock outside(systemBus.connect("app"));
    outside.lockNow();
    // Two entries mean that the second way of asking was tried as well, so the silence checked
    // next is not just a request still under way.
    ASSERT_TRUE(testing::processEventsUntil([&] { return logind.askedFor.size() == 2; }));
    // The condition never holds, so this processes events for the whole time limit and gives an
    // unwanted lock the chance to arrive.
    testing::runUntil([] { return false; }, 200);
    EXPECT_TRUE(logind.locked.empty());

    testing::PrivateSessionBus empty;
    ASSERT_TRUE(empty.started());
    DBusScreenLock noLogind(empty.connect("app"));
    noLogind.lockNow();
    // Naming a connection that was never opened gives a disconnected QDBusConnection; lockNow has
    // to cope with that as well as with a bus that has no logind.
    DBusScreenLock noBus(QDBusConnection(QStringLiteral("tw-no-such-connection")));
    noBus.lockNow();
    testing::runUntil([] { return false; }, 200);
    EXPECT_TRUE(logind.locked.empty());
}

}  // namespace
}  // namespace tw::platform::qt

namespace tw::platform::qt {
namespace {

using testing::FakeLogind;

class DBusScreenLockWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        ASSERT_TRUE(systemBus.started()) << "dbus-daemon did not start (scripts/setup installs it)";
        ASSERT_TRUE(logind.publish(systemBus.connect("logind")));
    }

    // A watcher that records what it tells, once it has read the hint the first time.
    std::unique_ptr<DBusScreenLockWatcher> watch() {
        // The callback writes to the fixture's told, so the watcher must not outlive the fixture.
        // The tests keep it in a local.
        auto watcher = std::make_unique<DBusScreenLockWatcher>(
            [this](bool locked) { told.push_back(locked); }, systemBus.connect("app"));
        // Reads are counted from here because one fake serves several watchers in a test: with one
        // read already counted, the wait must last until the second.
        const int before = logind.hintReads;
        EXPECT_TRUE(testing::processEventsUntil([&] { return logind.hintReads > before; }));
        // The count rises when the fake is asked, not when the watcher has the reply; this wait
        // lets the reply arrive.
        testing::processEventsUntil([] { return false; }, 50);
        return watcher;
    }

    testing::PrivateSessionBus systemBus;  // plays the system bus
    FakeLogind logind;
    std::vector<bool> told;
};

TEST_F(DBusScreenLockWatcherTest, TellsEachChangeOfTheSessionsLock) {
    struct Case {
        const char* name;
        bool lockedAtStart;
        bool knowsAuto;
    };
    for (const Case& c :
         {Case{"unlocked at start", false, true}, Case{"locked at start", true, true},
          Case{"logind without \"auto\"", false, false}}) {
        SCOPED_TRACE(c.name);
        // Set before the watcher is made, since its first read has to find this state.
        logind.lockedHint = c.lockedAtStart;
        logind.knowsAuto = c.knowsAuto;
        told.clear();
        auto watcher = watch();
        std::vector<bool> expected;
        // Each step waits for what it tells, so that a read it causes sees its own state.
        auto step = [&](bool locked, bool valueLeftOut, bool tells) {
            logind.setLockedHint(locked, valueLeftOut);
            if (tells) expected.push_back(locked);
            // A step that tells nothing meets this condition at once; a surplus report shows up
            // when the whole lists are compared.
            EXPECT_TRUE(
                testing::processEventsUntil([&] { return told.size() >= expected.size(); }, 3000));
        };
        // Announces the starting state again. A session locked at start gives {true} from the
        // first read and nothing more for the repeat; one that is unlocked at start gives an empty
        // list, as that is no change.
        step(c.lockedAtStart, false, c.lockedAtStart);
        EXPECT_EQ(told, expected);

        // Locked; the same again tells nothing; unlocked with the value left out, so it is
        // read again; then locked again.
        step(true, false, !c.lockedAtStart);
        step(true, false, false);
        step(false, true, true);
        step(true, false, true);
        testing::processEventsUntil([] { return false; }, 100);
        // Every case ends with {true, false, true}: a session locked at start has its first true
        // from the initial read, the others from the first locking step.
        EXPECT_EQ(told, expected);
        EXPECT_TRUE(watcher->locked());
    }
}

TEST_F(DBusScreenLockWatcherTest, BelievesOnlyLogindsOwnWordOnTheLock) {
    auto watcher = watch();
    // A second connection to the same bus has a unique name of its own, so only the sender tells
    // its signal from logind's.
    auto stranger = systemBus.connect("stranger");
    // Someone else's signal on the session's path, and logind's own of other things.
    FakeLogind::announce(stranger, FakeLogind::kSessionInterface,
                         {{QStringLiteral("LockedHint"), true}});
    // Right sender and property name, but the property belongs to another interface.
    FakeLogind::announce(logind.connection(), QStringLiteral("org.example.Other"),
                         {{QStringLiteral("LockedHint"), true}});
    FakeLogind::announce(logind.connection(), FakeLogind::kSessionInterface,
                         {{QStringLiteral("IdleHint"), true}});
    // Right sender, interface and property, but the value is a string where a boolean belongs.
    FakeLogind::announce(logind.connection(), FakeLogind::kSessionInterface,
                         {{QStringLiteral("LockedHint"), QStringLiteral("yes")}});
    // logind's own word last: once it is told, everything before it was seen.
    logind.setLockedHint(true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !told.empty(); }));
    EXPECT_EQ(told, std::vector<bool>{true});
}

TEST_F(DBusScreenLockWatcherTest, WithoutASessionOrLogindItTellsNothing) {
    logind.inSession = false;
    // The hint says locked, so a watcher that wrongly found a session would have something to
    // tell.
    logind.lockedHint = true;
    DBusScreenLockWatcher outside([this](bool locked) { told.push_back(locked); },
                                  systemBus.connect("app"));
    ASSERT_TRUE(testing::processEventsUntil([&] { return logind.askedFor.size() == 2; }));

    testing::PrivateSessionBus empty;
    ASSERT_TRUE(empty.started());
    DBusScreenLockWatcher noLogind([this](bool locked) { told.push_back(locked); },
                                   empty.connect("app"));
    DBusScreenLockWatcher noBus([this](bool locked) { told.push_back(locked); },
                                QDBusConnection(QStringLiteral("tw-no-such-connection")));
    logind.setLockedHint(true);
    testing::runUntil([] { return false; }, 200);
    EXPECT_TRUE(told.empty());
    // With no session found there is no hint to ask for, so not even the first read takes place.
    EXPECT_EQ(logind.hintReads, 0);
    EXPECT_FALSE(outside.locked() || noLogind.locked() || noBus.locked());
}

}  // namespace
}  // namespace tw::platform::qt
