/*
 * Checks that lock and unlock announcements from a notify center reach a callback as true and
 * false, and only by way of the executor. Posting to the fake center merely queues work; runReady
 * delivers it, so a test can look at the moment in between.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop/MacScreenLockWatcher.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/testing/FakeNotifyCenter.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::platform::desktop {
namespace {

const std::string kLocked(mac::protocol::notifyName::screenIsLocked);
const std::string kUnlocked(mac::protocol::notifyName::screenIsUnlocked);

// A center that has no Mac behind it.
class RefusingCenter final : public notify::NotifyCenter {
  public:
    std::uint32_t post(std::string_view) override { return notify::statusFailed; }
    notify::Registration registerHandler(std::string, std::function<void()>) override {
        // A failed status with no usable token, which the watcher has to turn into not listening.
        return {notify::statusFailed, -1};
    }
    std::uint32_t cancel(int) override { return notify::statusInvalidToken; }
};

class MacScreenLockWatcherTest : public ::testing::Test {
  protected:
    std::unique_ptr<MacScreenLockWatcher> make(notify::NotifyCenter& from) {
        return std::make_unique<MacScreenLockWatcher>(
            executor, [this](bool locked) { told.push_back(locked); }, from);
    }

    async::ManualExecutor executor;
    notify::FakeNotifyCenter center;
    std::vector<bool> told;
};

TEST_F(MacScreenLockWatcherTest, EachAnnouncementIsToldOnTheMainActor) {
    auto watcher = make(center);
    EXPECT_TRUE(watcher->listening());
    center.post(kLocked);
    center.post("com.apple.system.lowpowermode");  // not ours
    center.post(kUnlocked);
    // Nothing has run the executor yet, so anything recorded here came straight from post.
    EXPECT_TRUE(told.empty()) << "told on the announcing thread instead of the main actor";
    executor.runReady();
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

TEST_F(MacScreenLockWatcherTest, NothingIsToldAfterTheWatcherIsGoneOrWithoutAMac) {
    auto watcher = make(center);
    center.post(kLocked);  // already on its way to the main actor
    // The news is queued but not delivered, so destroying the watcher must also silence work that
    // already waits in the executor.
    watcher.reset();
    center.post(kUnlocked);

    RefusingCenter refusing;
    auto deaf = make(refusing);
    EXPECT_FALSE(deaf->listening());
    executor.runReady();
    EXPECT_TRUE(told.empty());
}

}  // namespace
}  // namespace tw::platform::desktop
