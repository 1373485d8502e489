#include <gtest/gtest.h>

#include "macsim/InProcessMac.hpp"
#include "platform/desktop/PowerStateWatcher.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw {
namespace {

// Switching Low Power Mode on the Mac with its own tool reaches the application as the
// workspace's power-state event, on the main actor.
TEST(LowPowerModeEventTest, APmsetChangeOnTheMacIsAPowerStateEvent) {
    auto mac = macsim::InProcessMac::create("apple-silicon", 0);
    mac->withMachine([](macsim::Machine& m) { m.unplug(); });
    platform::notify::MacNotifyCenter center(mac->transport());
    platform::async::ManualExecutor mainActor;
    platform::desktop::WorkspaceEvents events;
    int changes = 0;
    auto subscription = events.powerStateDidChange.subscribe([&] { ++changes; });
    platform::desktop::PowerStateWatcher watcher(mainActor, events, center);
    ASSERT_TRUE(watcher.listening());

    auto tools = mac->toolRunner();
    ASSERT_TRUE(tools->run({"/usr/bin/pmset", {"-b", "lowpowermode", "1"}}).started);
    mac->deliverEvents();
    mainActor.runReady();
    EXPECT_EQ(changes, 1);

    ASSERT_TRUE(tools->run({"/usr/bin/pmset", {"-c", "lowpowermode", "1"}}).started);
    mac->deliverEvents();
    mainActor.runReady();
    EXPECT_EQ(changes, 1) << "the charger's setting is not in use on battery";
}

}  // namespace
}  // namespace tw
