/*
 * Sends power settings to an in-process simulated Mac and reads its sleep flag back, so that both
 * the return code and the effect are checked.
 */
#include <gtest/gtest.h>

#include "macsim/InProcessMac.hpp"
#include "platform/iokit/PowerManagement.hpp"

namespace tw::platform::iokit {
namespace {

TEST(PowerManagement, OnlyTheMacsRootUserChangesASystemPowerSetting) {
    auto mac = macsim::InProcessMac::create("apple-silicon", 0);
    auto sleepDisabled = [&] { return mac->withMachine([](macsim::Machine& m) { return m.sleepDisabled(); }); };

    // Uid 501 is refused and the flag stays as it was.
    EXPECT_EQ(setSystemPowerSetting(kSleepDisabledSetting, true, mac->transport(501)), kReturnNotPrivileged);
    EXPECT_FALSE(sleepDisabled());
    EXPECT_EQ(setSystemPowerSetting(kSleepDisabledSetting, true, mac->transport()), kReturnSuccess);
    EXPECT_TRUE(sleepDisabled());
    EXPECT_EQ(setSystemPowerSetting(kSleepDisabledSetting, false, mac->transport()), kReturnSuccess);
    EXPECT_FALSE(sleepDisabled());
    // An unknown name is refused even over the transport accepted above.
    EXPECT_EQ(setSystemPowerSetting("NoSuchSetting", true, mac->transport()), kReturnNotPrivileged);
}

}  // namespace
}  // namespace tw::platform::iokit
