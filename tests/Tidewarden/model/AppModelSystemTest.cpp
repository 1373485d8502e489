// The model on this machine's services, over each simulated Mac: through its own SMC connection
// it finds the Mac's charge control and its light.

#include "AppModelFixture.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "support/macsim/InstalledMac.hpp"

namespace tw::model {
namespace {

struct MacCase {
    std::string_view profile;
    smc::ChargeBackend backend;
    bool magSafe;
    bool canDischarge;
};

TEST_F(AppModelTest, OnEverySimulatedMacTheSystemServicesDetectItsControls) {
    const MacCase cases[] = {
        {macsim::profiles::appleSilicon, smc::ChargeBackend::modern, true, true},
        {macsim::profiles::appleSiliconLegacy, smc::ChargeBackend::legacy, true, true},
        {macsim::profiles::macOSLimit, smc::ChargeBackend::macOSLimit, true, true},
        {macsim::profiles::intel, smc::ChargeBackend::intel, true, true},
        {macsim::profiles::intelFirmwareLimit, smc::ChargeBackend::intel, true, false},
        {macsim::profiles::noLight, smc::ChargeBackend::modern, false, true},
        {macsim::profiles::unsupported, smc::ChargeBackend::unsupported, false, true},
    };
    ASSERT_EQ(std::size(cases), macsim::builtinProfiles().size()) << "a profile lacks its case";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        testing::InstalledMac mac(c.profile);
        auto deps = dependencies();
        AppModel::useSystemServices(deps);
        // The chip is worked out once per process; each Mac here is a new one.
        deps.chip = mac.mac.profile().chip;
        // Not the user's own history, conflicts or power modes.
        deps.openHistory = [](smc::MacChip) -> std::shared_ptr<core::HistoryStore> {
            throw core::HistoryStoreError::sqlite("open: not in tests");
        };
        deps.detectConflicts = [] { return std::vector<std::string>{}; };
        deps.readPowerModes = [] { return std::optional<core::PowerModeSettings>{}; };
        model = std::make_unique<AppModel>(std::move(deps));

        EXPECT_EQ(model->backend.get(), c.backend);
        EXPECT_EQ(model->hasMagSafe.get(), c.magSafe);
        EXPECT_EQ(model->canDischargePluggedIn.get(), c.canDischarge);
        EXPECT_EQ(model->engine().adapterSwitchSupported, c.canDischarge);
        model.reset();
    }
}

}  // namespace
}  // namespace tw::model
