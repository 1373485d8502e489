#include <gtest/gtest.h>

#include "smc/MacChip.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace {

// The chip is detected once per process, and every value read through a connection takes its
// byte order from it. Settle it on Apple silicon before any test runs, so results do not depend
// on which test happens to run first.
class AppleSiliconProcess : public ::testing::Environment {
  public:
    void SetUp() override {
        tw::testing::InstalledMac mac(tw::macsim::profiles::appleSilicon);
        ASSERT_EQ(tw::smc::currentMacChip(), tw::smc::MacChip::appleSilicon);
    }
};

[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppleSiliconProcess);

}  // namespace
