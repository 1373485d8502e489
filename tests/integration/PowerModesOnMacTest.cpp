/*
 * Reads a simulated Mac's power modes through its tool runner: as created, after a pmset write,
 * and with pmset slowed.
 */
#include <gtest/gtest.h>

#include "Tidewarden/model/system/SystemQueries.hpp"
#include "macsim/InProcessMac.hpp"

namespace tw {
namespace {

using shared::PowerMode;

TEST(PowerModesOnMacTest, ReadsTheMacsSettingsAndGivesUpPastTheLimit) {
    auto mac = macsim::InProcessMac::create("apple-silicon", 0);
    auto runner = mac->toolRunner();
    auto modes = model::readPowerModes(*runner);
    ASSERT_TRUE(modes);

    auto set = runner->run({"/usr/bin/pmset", {"-b", "powermode", "1"}});
    ASSERT_TRUE(set.started);
    EXPECT_EQ(model::readPowerModes(*runner)->battery, PowerMode::low);

    // The two delays bracket the reader's limit: 12 yields no value at all, while 9, which
    // replaces it, still yields the low mode set above.
    mac->control({{"op", "fault"}, {"kind", "pmset"}, {"delay", 12}});
    EXPECT_EQ(model::readPowerModes(*runner), std::nullopt);
    mac->control({{"op", "fault"}, {"kind", "pmset"}, {"delay", 9}});
    EXPECT_EQ(model::readPowerModes(*runner)->battery, PowerMode::low);
}

}  // namespace
}  // namespace tw
