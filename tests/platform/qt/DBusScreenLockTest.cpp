#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <string>
#include <vector>

#include "platform/qt/DBusPowerAssertions.hpp"
#include "platform/qt/DBusScreenLock.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

// logind's manager and its sessions: the caller's session by name ("auto", unless it plays a
// logind too old to know it) or by process, and what was locked.
class FakeLogind final : public QDBusVirtualObject {
  public:
    static constexpr const char* kSession = "/org/freedesktop/login1/session/_32";

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.path() == logind::path && message.interface() == logind::interface &&
            message.member() == "GetSession") {
            askedFor.push_back(message.arguments().value(0).toString().toStdString());
            if (!knowsAuto || !inSession) {
                connection.send(message.createErrorReply("org.freedesktop.login1.NoSuchSession",
                                                         "No session 'auto' known"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSession))));
            return true;
        }
        if (message.path() == logind::path && message.interface() == logind::interface &&
            message.member() == "GetSessionByPID") {
            askedFor.push_back(std::to_string(message.arguments().value(0).toUInt()));
            if (!inSession) {
                connection.send(message.createErrorReply("org.freedesktop.login1.NoSessionForPID",
                                                         "PID does not belong to any session"));
                return true;
            }
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSession))));
            return true;
        }
        if (message.interface() == "org.freedesktop.login1.Session" && message.member() == "Lock") {
            locked.push_back(message.path().toStdString());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

    bool inSession = true;
    bool knowsAuto = true;
    std::vector<std::string> askedFor;
    std::vector<std::string> locked;
};

class DBusScreenLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        ASSERT_TRUE(systemBus.started()) << "dbus-daemon did not start (scripts/setup installs it)";
    }

    void publishLogind() {
        auto side = systemBus.connect("logind");
        ASSERT_TRUE(side.registerVirtualObject(logind::path, &logind, QDBusConnection::SubPath));
        ASSERT_TRUE(side.registerService(logind::service));
    }

    testing::PrivateSessionBus systemBus;  // plays the system bus
    FakeLogind logind;
};

TEST_F(DBusScreenLockTest, LocksTheCallersSession) {
    publishLogind();
    for (bool knowsAuto : {true, false}) {
        SCOPED_TRACE(knowsAuto ? "current logind" : "logind without \"auto\"");
        logind.knowsAuto = knowsAuto;
        logind.askedFor.clear();
        logind.locked.clear();
        DBusScreenLock lock(systemBus.connect("app"));
        lock.lockNow();
        ASSERT_TRUE(testing::processEventsUntil([&] { return !logind.locked.empty(); }));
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
    ASSERT_TRUE(testing::processEventsUntil([&] { return logind.askedFor.size() == 2; }));
    testing::runUntil([] { return false; }, 200);
    EXPECT_TRUE(logind.locked.empty());

    testing::PrivateSessionBus empty;
    ASSERT_TRUE(empty.started());
    DBusScreenLock noLogind(empty.connect("app"));
    noLogind.lockNow();
    DBusScreenLock noBus(QDBusConnection(QStringLiteral("tw-no-such-connection")));
    noBus.lockNow();
    testing::runUntil([] { return false; }, 200);
    EXPECT_TRUE(logind.locked.empty());
}

}  // namespace
}  // namespace tw::platform::qt
