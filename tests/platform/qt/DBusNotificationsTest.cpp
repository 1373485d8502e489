/*
 * Checks the notification center against a fake notification server on a private bus, from
 * permission through posting and clicking to closing. Without a server the answers are refusals.
 * With one, a posted request must appear as plain text whether or not the server reads markup, and
 * a click must bring the original request back to the delegate. Posting, clicks and closing cross
 * the bus, so the tests run the event loop until the awaited result is there.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "platform/qt/DBusNotifications.hpp"
#include "support/FakeNotificationServer.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using desktop::AuthorizationStatus;
using desktop::NotificationRequest;

struct Recorder final : desktop::NotificationCenterDelegate {
    std::uint32_t willPresent(const NotificationRequest&) override { return 0; }
    void didReceive(const desktop::NotificationResponse& response,
                    std::function<void()> completion) override {
        // Keeps the whole request, so a test can compare both its identifier and the user info
        // that came back with the click.
        clicks.push_back(response.request);
        completion();
    }
    std::vector<NotificationRequest> clicks;
};

NotificationRequest request(std::string id, std::string body, nlohmann::json info = {}) {
    NotificationRequest r;
    r.identifier = std::move(id);
    // The < and & are there on purpose: the summary is expected unchanged from both kinds of
    // server, while the body is escaped for one of them.
    r.content.title = "Charge <limit> & more";
    r.content.body = std::move(body);
    // The default argument is a null value; it leaves the content's own userInfo as it was built.
    if (!info.is_null()) r.content.userInfo = std::move(info);
    return r;
}

class NotificationsOnPrivateBus : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::qtApplication();
        ASSERT_TRUE(bus.started()) << "dbus-daemon did not start (scripts/setup installs it)";
    }
    testing::PrivateSessionBus bus;
};

TEST_F(NotificationsOnPrivateBus, WithoutAServerNotificationsAreBlocked) {
    DBusNotificationCenter center(bus.connect("app"));
    std::optional<bool> granted;
    center.requestAuthorization(6, [&](bool g, auto) { granted = g; });
    // No event loop has run since the request, so without a server the answer must be given before
    // the call returns. The same holds for the settings and for add below.
    EXPECT_EQ(granted, false);
    std::optional<AuthorizationStatus> status;
    center.getNotificationSettings([&](auto s) { status = s.authorizationStatus; });
    EXPECT_EQ(status, AuthorizationStatus::denied);
    // Two layers of optional: the outer one tells whether the handler ran, the inner one whether
    // it was given an error. Hence the double check and the double dereference below.
    std::optional<desktop::NotificationError> error;
    center.add(request("A", "b"), [&](auto e) { error = e; });
    ASSERT_TRUE(error && *error);
    EXPECT_EQ(**error, "No notification server is running on this desktop.");
}

TEST_F(NotificationsOnPrivateBus, PostIsShownAsPlainTextAndAClickReturnsItsUserInfo) {
    for (bool markup : {true, false}) {
        SCOPED_TRACE(markup ? "server reads markup" : "plain server");
        testing::PrivateSessionBus ownBus;  // a fresh bus per server kind
        ASSERT_TRUE(ownBus.started());
        testing::FakeNotificationServer server(ownBus.connect("server"), markup);
        ASSERT_TRUE(server.publish());
        DBusNotificationCenter center(ownBus.connect("app"));
        Recorder delegate;
        center.setDelegate(&delegate);

        std::optional<bool> granted;
        center.requestAuthorization(6, [&](bool g, auto) { granted = g; });
        EXPECT_EQ(granted, true);

        std::optional<desktop::NotificationError> result;
        center.add(request("A", "Tom & Jerry <b>bold</b>", {{"recommendation", "sailing"}}),
                   [&](auto e) { result = e; });
        ASSERT_TRUE(testing::processEventsUntil([&] { return result.has_value(); }));
        // The handler ran and was given no error, which is how a successful post is told.
        EXPECT_EQ(*result, std::nullopt);
        ASSERT_EQ(server.shown.size(), 1u);
        const auto& shown = server.shown[0];
        EXPECT_EQ(shown.app, "Tidewarden");
        EXPECT_EQ(shown.summary, "Charge <limit> & more");
        // A server that reads markup would turn <b> into bold type, so it must be sent &lt;b&gt;
        // to show the same characters that a plain server shows from <b>.
        EXPECT_EQ(shown.body,
                  markup ? "Tom &amp; Jerry &lt;b&gt;bold&lt;/b&gt;" : "Tom & Jerry <b>bold</b>");
        EXPECT_TRUE(shown.actions.contains("default"));
        EXPECT_EQ(shown.hints.value("suppress-sound").toBool(), true);

        // Of these three clicks only the last may reach the delegate: the first names another
        // action and the second an unknown notification.
        server.click(shown.id, "other");
        server.click(999);  // not ours
        server.click(shown.id);
        ASSERT_TRUE(testing::processEventsUntil([&] { return !delegate.clicks.empty(); }));
        // Another 100 ms, so that a click wrongly passed on as well would have time to arrive
        // before they are counted.
        testing::processEventsUntil([] { return false; }, 100);
        ASSERT_EQ(delegate.clicks.size(), 1u);
        EXPECT_EQ(delegate.clicks[0].identifier, "A");
        EXPECT_EQ(delegate.clicks[0].content.userInfo,
                  nlohmann::json({{"recommendation", "sailing"}}));
    }
}

TEST_F(NotificationsOnPrivateBus, ClosingByIdentifierClosesOnlyThatNotification) {
    testing::FakeNotificationServer server(bus.connect("server"), true);
    ASSERT_TRUE(server.publish());
    DBusNotificationCenter center(bus.connect("app"));
    int done = 0;
    center.add(request("update-available", "2.0"), [&](auto) { ++done; });
    center.add(request("B", "other"), [&](auto) { ++done; });
    // Both posts must be answered first: closing needs the ids that the server gave them.
    ASSERT_TRUE(testing::processEventsUntil([&] { return done == 2; }));

    // The second identifier was never posted and must be passed over without closing anything. The
    // one expected id is that of the first notification shown.
    center.removeDeliveredNotifications({"update-available", "missing"});
    ASSERT_TRUE(testing::processEventsUntil([&] { return !server.closed.empty(); }));
    EXPECT_EQ(server.closed, (std::vector<uint>{server.shown[0].id}));
}

}  // namespace
}  // namespace tw::platform::qt
