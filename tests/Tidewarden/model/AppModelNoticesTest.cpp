// What the model does with the engine's reports: saving the settings and the state, and the
// keep-limit request.

#include "AppModelFixture.hpp"

namespace tw::model {
namespace {

class AppModelNoticesTest : public AppModelTest {};

TEST_F(AppModelNoticesTest, SettingsAreSavedAndTheKeepLimitChoiceReachesARunningHelperOnly) {
    make();
    core::ChargeSettings settings;
    settings.chargeLimit = 75;
    settings.keepLimitWhenClosed = true;
    run(model->updateSettings(settings));
    EXPECT_EQ(stored<core::ChargeSettings>(PreferenceKey::chargeSettings), settings);
    EXPECT_EQ(count(helper->take(), "keepLimit(true)"), 0);  // no control, nothing sent

    helper->status = HelperStatus::running("1.0");
    run(model->refresh());
    helper->take();
    settings.chargeLimit = 70;
    run(model->updateSettings(settings));
    EXPECT_EQ(helper->take(), std::vector<std::string>{"keepLimit(true)"});
    run(model->updateSettings(settings));  // unchanged: nothing
    EXPECT_TRUE(helper->take().empty());
    EXPECT_EQ(stored<core::ControllerState>(PreferenceKey::controllerState),
              model->engine().state().get());
}

}  // namespace
}  // namespace tw::model
