#include <gtest/gtest.h>

// The model's headers come before any Qt header: Qt defines `emit` as an empty macro, which
// would swallow the model's Signal::emit calls.
#include "Tidewarden/model/notices/NotificationService.hpp"
#include "platform/qt/DBusNotifications.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "support/FakeNotificationServer.hpp"
#include "support/FakeSettingsPortal.hpp"
#include "support/model/FakeWindowRouter.hpp"
#include "ui/design/DesignApp.hpp"

namespace tw::model {
namespace {

using design::testing::processEventsUntil;

// The whole way of a piece of advice: posted by the model to a notification server on a private
// bus, clicked there, and routed back to the charging page with its setting in focus.
TEST(NotificationClickTest, AClickOnAdviceOpensTheDashboardAtItsSetting) {
    design::testing::designApp();
    testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start (scripts/setup installs it)";
    testing::FakeNotificationServer server(bus.connect("server"), true);
    ASSERT_TRUE(server.publish());

    platform::async::ManualExecutor mainActor;
    NavigationState navigation;
    testing::FakeWindowRouter router(navigation);
    testing::FakeAppUpdater updater;
    BannerDelegate delegate({mainActor, navigation, router, updater});
    platform::qt::DBusNotificationCenter center(bus.connect("app"));
    center.setDelegate(&delegate);

    bool posted = false;
    center.add(notificationRequest({"Try Drift", "Fewer top-ups & <cooler> charging.",
                                    core::Recommendation::automaticDischarge}),
               [&](const auto& error) {
                   logNotificationFailure(error);
                   posted = !error;
               });
    ASSERT_TRUE(processEventsUntil([&] { return posted; }));
    ASSERT_EQ(server.shown.size(), 1u);
    EXPECT_EQ(server.shown[0].body, "Fewer top-ups &amp; &lt;cooler&gt; charging.");

    server.click(server.shown[0].id);
    ASSERT_TRUE(processEventsUntil([&] { return mainActor.runReady() > 0; }));
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::charging);
    EXPECT_EQ(navigation.focus.get(), SettingAnchor::discharge);
    EXPECT_TRUE(navigation.dashboardOnScreen.get());
    EXPECT_TRUE(router.isWindowOpen("dashboard"));
}

}  // namespace
}  // namespace tw::model
