#include <gtest/gtest.h>

#include "platform/Error.hpp"
#include "platform/fs/MacPaths.hpp"

namespace tw::platform {
namespace {

class MacPathsTest : public ::testing::Test {
protected:
    void SetUp() override { setMacRoot(std::filesystem::path("/tmp/tw-root")); }
    void TearDown() override { setMacRoot(std::nullopt); }
};

TEST_F(MacPathsTest, ResolvesAbsoluteMacPathsUnderTheRoot) {
    EXPECT_EQ(macPath("/Library/Application Support/Tidewarden/state-changed"),
              std::filesystem::path("/tmp/tw-root/Library/Application Support/Tidewarden/state-changed"));
    EXPECT_EQ(macPath("/"), std::filesystem::path("/tmp/tw-root"));
    EXPECT_EQ(macPath("/usr/sbin/../bin/pmset"), std::filesystem::path("/tmp/tw-root/usr/bin/pmset"));
}

TEST_F(MacPathsTest, RefusesRelativePathsAndEscapes) {
    EXPECT_THROW(macPath("Library/x"), tw::Error);
    EXPECT_THROW(macPath(""), tw::Error);
    EXPECT_THROW(macPath("/../etc/passwd"), tw::Error);
    EXPECT_THROW(macPath("/Library/../../etc"), tw::Error);
}

TEST_F(MacPathsTest, MapsHostPathsBack) {
    EXPECT_EQ(toMacPath("/tmp/tw-root/Library/LaunchDaemons/x.plist"), "/Library/LaunchDaemons/x.plist");
    EXPECT_EQ(toMacPath("/tmp/tw-root"), "/");
    EXPECT_EQ(toMacPath("/tmp/elsewhere/file"), std::nullopt);
}

TEST(MacPathsNoRoot, ResolvingWithoutARootThrows) {
    setMacRoot(std::nullopt);
    if (macRoot()) GTEST_SKIP() << "TIDEWARDEN_MAC_ROOT is set in this environment";
    EXPECT_THROW(macPath("/Library"), tw::Error);
}

}  // namespace
}  // namespace tw::platform
