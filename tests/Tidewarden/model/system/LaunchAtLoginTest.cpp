// The login item switch: what each change asks of the desktop, the sentence of a refusal, the
// change notice views read the state on, and the first start's quiet registration.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/system/LaunchAtLogin.hpp"
#include "platform/observe/Published.hpp"
#include "support/model/FakeDesktop.hpp"

namespace tw::model {
namespace {

using platform::desktop::LoginItemStatus;

TEST(LaunchAtLoginTest, ChangesReachTheDesktopAndEachIsAnnounced) {
    testing::FakeLoginItem item;
    platform::observe::Signal<> willChange;
    platform::observe::Published<std::optional<std::string>> error{std::nullopt};
    LaunchAtLogin login({item, error, willChange});
    int notices = 0;
    auto watch = willChange.subscribe([&] { ++notices; });

    EXPECT_FALSE(login.enabled());
    login.set(true);
    EXPECT_TRUE(login.enabled());
    EXPECT_EQ(item.registrations, 1);
    login.set(false);
    EXPECT_FALSE(login.enabled());
    EXPECT_EQ(item.unregistrations, 1);
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(error.get(), std::nullopt);

    // A refusal is told with its reason, and still announced: the switch goes back.
    item.registerError = "The autostart folder is read-only.";
    login.set(true);
    EXPECT_EQ(error.get(), "Launch at login: The autostart folder is read-only.");
    EXPECT_FALSE(login.enabled());
    EXPECT_EQ(notices, 3);
}

TEST(LaunchAtLoginTest, TheQuietRegistrationAddsOnlyAMissingItemAndShowsNoRefusal) {
    testing::FakeLoginItem item;
    platform::observe::Signal<> willChange;
    platform::observe::Published<std::optional<std::string>> error{std::nullopt};
    LaunchAtLogin login({item, error, willChange});

    item.state = LoginItemStatus::enabled;
    login.registerQuietly();
    EXPECT_EQ(item.registrations, 0);

    item.state = LoginItemStatus::notRegistered;
    item.registerError = "The autostart folder is read-only.";
    login.registerQuietly();
    EXPECT_EQ(item.registrations, 1);
    EXPECT_EQ(error.get(), std::nullopt);
}

class LaunchAtLoginModelTest : public AppModelTest {};

TEST_F(LaunchAtLoginModelTest, ARefusalLeavesItsSentenceInTheModelsActionError) {
    loginItem.unregisterError = "The autostart folder is read-only.";
    makeAndStart();
    model->launchAtLogin().set(false);
    pump();
    EXPECT_EQ(model->actionError.get(), "Launch at login: The autostart folder is read-only.");
}

}  // namespace
}  // namespace tw::model
