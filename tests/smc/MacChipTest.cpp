/*
 * Checks how a Mac's arm64 setting becomes a chip, and how that chip reads as text and JSON.
 * Detection looks at the simulated Mac installed at that moment, so each case installs its own for
 * one scope; the current chip is instead kept from its first use in the process.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/Error.hpp"
#include "smc/MacChip.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace tw::smc {
namespace {

using tw::testing::InstalledMac;

TEST(MacChipTest, DetectedFromEachProfilesArm64Setting) {
    for (const auto& profile : macsim::builtinProfiles()) {
        SCOPED_TRACE(profile.name);
        InstalledMac mac(profile);
        EXPECT_EQ(detectMacChip(), profile.chip);
    }
}

TEST(MacChipTest, OnlyTheValueOneMeansAppleSilicon) {
    struct Case {
        std::optional<std::int32_t> setting;
        MacChip chip;
    };
    const Case cases[] = {
        {1, MacChip::appleSilicon},
        {0, MacChip::intel},
        {2, MacChip::intel},
        {std::nullopt, MacChip::intel},  // the setting does not exist
    };
    for (const auto& c : cases) {
        auto profile = *macsim::findProfile(macsim::profiles::appleSilicon);
        profile.arm64Setting = c.setting;
        InstalledMac mac(profile);
        EXPECT_EQ(detectMacChip(), c.chip);
    }
    // No simulated Mac at all: the call fails.
    EXPECT_EQ(detectMacChip(), MacChip::intel);
}

TEST(MacChipTest, CurrentIsDecidedOnceAndKept) {
    const MacChip first = currentMacChip();
    // The first answer may depend on the machine running the tests, so the simulated Mac is picked
    // to be the opposite; with an equal chip the last check could not tell a kept answer from a
    // fresh one.
    const auto other =
        first == MacChip::intel ? macsim::profiles::appleSilicon : macsim::profiles::intel;
    InstalledMac mac(other);
    ASSERT_NE(detectMacChip(), first);
    EXPECT_EQ(currentMacChip(), first);
}

TEST(MacChipTest, RawValuesAndJson) {
    EXPECT_EQ(rawValue(MacChip::appleSilicon), "appleSilicon");
    EXPECT_EQ(rawValue(MacChip::intel), "intel");
    EXPECT_EQ(kMacChipNames.parse("intel"), MacChip::intel);
    EXPECT_EQ(kMacChipNames.parse("appleSilicon"), MacChip::appleSilicon);
    EXPECT_EQ(kMacChipNames.parse("Intel"), std::nullopt);
    EXPECT_EQ(kMacChipNames.parse("arm64"), std::nullopt);

    EXPECT_EQ(nlohmann::json(MacChip::appleSilicon), "appleSilicon");
    EXPECT_EQ(nlohmann::json("intel").get<MacChip>(), MacChip::intel);
    // An unknown name and a number in place of a string both end in DecodingError.
    EXPECT_THROW(nlohmann::json("x86").get<MacChip>(), tw::DecodingError);
    EXPECT_THROW(nlohmann::json(1).get<MacChip>(), tw::DecodingError);
}

}  // namespace
}  // namespace tw::smc
