/*
 * Checks that a configured uid stands in for the Mac's root user, and that uid 0 plays that part
 * when none is configured.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/MacUsers.hpp"

namespace tw::platform {
namespace {

TEST(MacUsersTest, TheConfiguredUserPlaysRoot) {
    setMacRootUid(4242);
    EXPECT_EQ(macRootUid(), 4242u);
    EXPECT_TRUE(isMacRoot(4242));
    EXPECT_FALSE(isMacRoot(0));
    EXPECT_EQ(runningAsMacRoot(), ::geteuid() == 4242);
    // Put the default back, since the next test expects uid 0.
    setMacRootUid(std::nullopt);
}

TEST(MacUsersTest, RunningAsRootMeansUidZero) {
    if (::geteuid() != 0) GTEST_SKIP() << "only meaningful when the tests run as root";
    EXPECT_EQ(macRootUid(), 0u);
    EXPECT_TRUE(runningAsMacRoot());
}

}  // namespace
}  // namespace tw::platform
