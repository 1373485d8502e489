/*
 * Checks that revealing a file asks the desktop's file manager over D-Bus, and that its folder is
 * opened with xdg-open when that does not work. A fake file manager on a private bus records each
 * ShowItems call and answers with success or an error. The revealer is given a start function that
 * only notes the program and its arguments, so no real program runs. The tests compare the two
 * records for a working, a failing and an absent file manager, and for no bus at all.
 */
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>
#include <string>
#include <vector>

#include "platform/qt/DBusFileRevealer.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

// A file manager on the bus: records what ShowItems was asked to show, or fails it.
class FakeFileManager final : public QDBusVirtualObject {
  public:
    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != DBusFileRevealer::interface || message.member() != "ShowItems") {
            // Leaves the message to Qt as unhandled, so a call to the wrong interface or method is
            // never recorded as shown.
            return false;
        }
        // A missing argument reads as an empty list or string here, so a malformed call shows up
        // in the comparisons rather than crashing the fake.
        shown.push_back(message.arguments().value(0).toStringList());
        startupIds.push_back(message.arguments().value(1).toString());
        if (fails) {
            connection.send(
                message.createErrorReply("org.freedesktop.DBus.Error.Failed", "cannot show"));
        } else {
            connection.send(message.createReply());
        }
        return true;
    }

    // Set before the call arrives. A failed call is still recorded, since the lists are filled
    // before the answer is chosen.
    bool fails = false;
    std::vector<QStringList> shown;
    std::vector<QString> startupIds;
};

struct Started {
    QString program;
    QStringList arguments;
};

class DBusFileRevealerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        ASSERT_TRUE(bus.started()) << "dbus-daemon did not start (scripts/setup installs it)";
    }

    void publishFileManager() {
        auto side = bus.connect("filemanager");
        // The object goes on the bus before the name does, so whoever finds the service also finds
        // something to answer at its path.
        ASSERT_TRUE(side.registerVirtualObject(DBusFileRevealer::path, &manager,
                                               QDBusConnection::SingleNode));
        ASSERT_TRUE(side.registerService(DBusFileRevealer::service));
    }

    // The start function writes to this fixture and reads startSucceeds at each call, so a test
    // can change the outcome between two reveals. The revealer must not outlive the fixture.
    DBusFileRevealer revealer(QDBusConnection session) {
        return DBusFileRevealer(session, [this](const QString& program, const QStringList& args) {
            started.push_back({program, args});
            return startSucceeds;
        });
    }

    testing::PrivateSessionBus bus;
    FakeFileManager manager;
    std::vector<Started> started;
    bool startSucceeds = true;
};

TEST_F(DBusFileRevealerTest, TheFileManagerShowsTheFileByItsEncodedAddress) {
    publishFileManager();
    auto shower = revealer(bus.connect("app"));
    shower.reveal("/home/ann/Downloads/Tidewarden diagnostics #1.json");
    ASSERT_TRUE(testing::runUntil([&] { return !manager.shown.empty(); }));
    // The space becomes %20 and the # becomes %23. Left as it is, the # would begin a fragment and
    // cut the file name short.
    EXPECT_EQ(manager.shown[0],
              QStringList{"file:///home/ann/Downloads/Tidewarden%20diagnostics%20%231.json"});
    EXPECT_EQ(manager.startupIds[0], QString());
    // The answer came back without an error: nothing else is opened.
    testing::runUntil([] { return false; }, 100);
    EXPECT_TRUE(started.empty());
}

TEST_F(DBusFileRevealerTest, WithoutAFileManagerThatShowsItTheFolderIsOpened) {
    struct Case {
        const char* name;
        bool onBus;
        bool fails;
    };
    const Case cases[] = {
        {"no file manager on the bus", false, false},
        {"the file manager fails", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A bus for each case, so that no file manager or connection of the case before can
        // answer.
        testing::PrivateSessionBus own;
        ASSERT_TRUE(own.started());
        FakeFileManager failing;
        failing.fails = c.fails;
        if (c.onBus) {
            auto side = own.connect("filemanager");
            ASSERT_TRUE(side.registerVirtualObject(DBusFileRevealer::path, &failing,
                                                   QDBusConnection::SingleNode));
            ASSERT_TRUE(side.registerService(DBusFileRevealer::service));
        }
        started.clear();
        auto shower = revealer(own.connect("app"));
        shower.reveal("/home/ann/Downloads/report.json");
        // The folder is opened only after the bus has answered with an error, so the event loop
        // has to run first.
        ASSERT_TRUE(testing::runUntil([&] { return !started.empty(); }));
        EXPECT_EQ(started[0].program, "xdg-open");
        EXPECT_EQ(started[0].arguments, QStringList{"/home/ann/Downloads"});
    }
}

TEST_F(DBusFileRevealerTest, WithoutASessionBusTheFolderIsOpenedAtOnceAndAlwaysByAbsolutePath) {
    // A connection name that was never opened gives a disconnected connection. There is no reply
    // to wait for, so the start is expected before reveal returns, without running the event loop.
    auto shower = revealer(QDBusConnection(QStringLiteral("not connected")));
    // The folder of this relative path is -rf, which a program would read as options. Made
    // absolute it becomes the current folder followed by /-rf.
    shower.reveal("-rf/report.json");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, "xdg-open");
    ASSERT_EQ(started[0].arguments.size(), 1);
    // A relative name is never taken for an option.
    EXPECT_TRUE(started[0].arguments[0].startsWith('/')) << started[0].arguments[0].toStdString();
    EXPECT_TRUE(started[0].arguments[0].endsWith("/-rf")) << started[0].arguments[0].toStdString();

    startSucceeds = false;  // a failed start is logged, not thrown
    EXPECT_NO_THROW(shower.reveal("/tmp/report.json"));
    // The second attempt is counted although it failed, because the start function notes the call
    // before it returns false.
    EXPECT_EQ(started.size(), 2u);
}

}  // namespace
}  // namespace tw::platform::qt
