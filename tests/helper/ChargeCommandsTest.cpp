/*
 * Sends pause, allow and adapter requests to the helper on simulated Macs and compares the exact
 * SMC writes that result, each shown as key=bytes in hex. The parameterised test runs one fixed
 * sequence for each backend, while the other two cover a Mac without the adapter key and a write
 * that fails halfway through a list. Each test calls started() before its requests and then drains
 * takeWrites(), so that writes made while starting do not show up in the first comparison.
 */
#include <string>
#include <vector>

#include "HelperFixture.hpp"

namespace tw::helper::testing {
namespace {

using Writes = std::vector<std::string>;

// What each request writes on a Mac whose charging is switched through the SMC.
struct BackendCase {
    std::string profile;
    smc::ChargeBackend backend;
    // The order inside each list counts, because whole vectors are compared: on the legacy backend
    // CH0B must be written before CH0C.
    Writes pause, allow, adapterOff, adapterOn;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the profile name when a
// case fails, so it has to stay in the same namespace as BackendCase.
void PrintTo(const BackendCase& c, std::ostream* os) {
    *os << c.profile;
}

class BackendWritesTest : public HelperTest, public ::testing::WithParamInterface<BackendCase> {
  protected:
    BackendWritesTest() : HelperTest(GetParam().profile) {}
};

TEST_P(BackendWritesTest, EachRequestWritesTheBackendsCommandList) {
    const auto& c = GetParam();
    started();
    EXPECT_EQ(service().snapshot().backend, c.backend);
    takeWrites();
    // A request answers std::nullopt on success and a sentence on failure. ASSERT stops at the
    // first refused request, since the later steps build on the state it leaves.
    ASSERT_EQ(inhibit(true), std::nullopt);
    EXPECT_EQ(takeWrites(), c.pause);
    EXPECT_TRUE(switches().chargingInhibited);
    ASSERT_EQ(inhibit(false), std::nullopt);
    EXPECT_EQ(takeWrites(), c.allow);
    EXPECT_FALSE(switches().chargingInhibited);
    ASSERT_EQ(adapterOff(true), std::nullopt);
    EXPECT_EQ(takeWrites(), c.adapterOff);
    EXPECT_TRUE(switches().adapterDisabled);
    ASSERT_EQ(adapterOff(false), std::nullopt);
    EXPECT_EQ(takeWrites(), c.adapterOn);
    EXPECT_FALSE(switches().adapterDisabled);
}

INSTANTIATE_TEST_SUITE_P(Macs, BackendWritesTest,
                         ::testing::Values(BackendCase{.profile = "apple-silicon",
                                                       .backend = smc::ChargeBackend::modern,
                                                       .pause = {"CHTE=01 00 00 00"},
                                                       .allow = {"CHTE=00 00 00 00"},
                                                       .adapterOff = {"CHIE=08"},
                                                       .adapterOn = {"CHIE=00"}},
                                           BackendCase{.profile = "apple-silicon-legacy",
                                                       .backend = smc::ChargeBackend::legacy,
                                                       .pause = {"CH0B=02", "CH0C=02"},
                                                       .allow = {"CH0B=00", "CH0C=00"},
                                                       .adapterOff = {"CH0I=01"},
                                                       .adapterOn = {"CH0I=00"}},
                                           BackendCase{.profile = "intel",
                                                       .backend = smc::ChargeBackend::intel,
                                                       .pause = {"CH0B=02", "CH0C=02"},
                                                       .allow = {"CH0B=00", "CH0C=00"},
                                                       .adapterOff = {"CH0I=01"},
                                                       .adapterOn = {"CH0I=00"}}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "apple-silicon-legacy" becomes
                             // "applesiliconlegacy". Names must stay unique after the dashes are
                             // gone.
                             std::string name = info.param.profile;
                             std::erase(name, '-');
                             return name;
                         });

// A current Mac whose adapter cannot be switched.
macsim::MacProfile modernWithoutAdapterSwitch() {
    // The dereference copies the profile, so erasing CHIE below changes this copy alone. The name
    // must be one that findProfile knows.
    auto profile = *macsim::findProfile("apple-silicon");
    std::erase_if(profile.smcKeys, [](const auto& key) { return key.key == "CHIE"; });
    return profile;
}

class NoAdapterSwitchTest : public HelperTest {
  protected:
    // An edited profile cannot be looked up by name, so the Mac is put into mac_ directly, before
    // a test calls started().
    NoAdapterSwitchTest() : HelperTest("") { mac_.emplace(modernWithoutAdapterSwitch()); }
};

TEST_F(NoAdapterSwitchTest, SwitchingOffIsRefusedAndSwitchingOnWritesNothing) {
    started();
    takeWrites();
    EXPECT_EQ(adapterOff(true),
              "This Mac can't switch off the charger, so it can't discharge while plugged in");
    // The flag was set before the write failed: the restores will switch it on (a no-op here).
    EXPECT_TRUE(service().snapshot().policy.adapterDisabled);
    EXPECT_EQ(adapterOff(false), std::nullopt);
    EXPECT_TRUE(takeWrites().empty());
    EXPECT_FALSE(service().snapshot().policy.adapterDisabled);
}

TEST_F(HelperTest, AFailedWriteEndsTheListAndIsTriedAgainOnTheNextRequest) {
    mac_.reset();
    mac_.emplace("apple-silicon-legacy");
    // The Mac has just been replaced, so recording is turned on for the new one, ahead of
    // started(), for takeWrites() to have something to return.
    smc().setRecording(true);
    started();
    takeWrites();
    smc().injectFault("CH0B", {platform::iokit::kReturnError, 0, smc::SMCCommand::writeKey});
    // The number is kIOReturnError, 0xE00002BC, printed as a signed 32-bit integer.
    EXPECT_EQ(inhibit(true), "SMC call for CH0B failed (-536870212)");
    // The failed write is itself recorded, so the list holds the attempt on CH0B.
    EXPECT_EQ(takeWrites(), Writes{"CH0B=02"});  // "CH0C" is not written after the failure
    smc().clearFaults();
    EXPECT_EQ(inhibit(true), std::nullopt);
    // The retry begins again at the head of the list instead of resuming at CH0C, and the earlier
    // failure must not count as a pause already applied.
    EXPECT_EQ(takeWrites(), (Writes{"CH0B=02", "CH0C=02"}));
}

}  // namespace
}  // namespace tw::helper::testing
