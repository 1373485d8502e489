/*
 * Checks that low power announcements from a notify center become powerStateDidChange events,
 * emitted only when the executor runs. The fixture counts the events through a subscription, and
 * the tests compare the count before and after runReady.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/desktop/PowerStateWatcher.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/testing/FakeNotifyCenter.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::platform::desktop {
namespace {

const std::string kLowPowerMode(mac::protocol::notifyName::lowPowerMode);

// A center that has no Mac behind it.
class RefusingCenter final : public notify::NotifyCenter {
  public:
    std::uint32_t post(std::string_view) override { return notify::statusFailed; }
    notify::Registration registerHandler(std::string, std::function<void()>) override {
        return {notify::statusFailed, -1};
    }
    std::uint32_t cancel(int) override { return notify::statusInvalidToken; }
};

class PowerStateWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The subscription is kept in a member so that it lasts for the whole test.
        subscription = events.powerStateDidChange.subscribe([this] { ++changes; });
    }

    async::ManualExecutor executor;
    notify::FakeNotifyCenter center;
    WorkspaceEvents events;
    // Declared after events, so it is destroyed before the signal it belongs to.
    observe::Subscription subscription;
    int changes = 0;
};

TEST_F(PowerStateWatcherTest, EachAnnouncementIsOneEventOnTheMainActor) {
    PowerStateWatcher watcher(executor, events, center);
    EXPECT_TRUE(watcher.listening());
    center.post(kLowPowerMode);
    center.post("com.apple.system.powersources.source");  // not ours
    center.post(kLowPowerMode);
    EXPECT_EQ(changes, 0) << "emitted on the announcing thread instead of the main actor";
    executor.runReady();
    // Two announcements before a single run give two events; they are not merged into one.
    EXPECT_EQ(changes, 2);
}

TEST_F(PowerStateWatcherTest, NothingIsEmittedAfterTheWatcherIsGone) {
    auto watcher = std::make_unique<PowerStateWatcher>(executor, events, center);
    center.post(kLowPowerMode);  // already on its way to the main actor
    // One announcement is still queued at this point and another follows. Neither may reach the
    // subscriber once the watcher is destroyed.
    watcher.reset();
    center.post(kLowPowerMode);
    executor.runReady();
    EXPECT_EQ(changes, 0);
}

TEST_F(PowerStateWatcherTest, WithoutAMacItListensToNothing) {
    RefusingCenter refusing;
    PowerStateWatcher watcher(executor, events, refusing);
    // The refused registration shows as not listening, and the constructor does not throw.
    EXPECT_FALSE(watcher.listening());
    executor.runReady();
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace tw::platform::desktop
