// Quitting: the helper reset a kept limit spares, and the wait for a silent helper.

#include "AppModelFixture.hpp"

namespace tw::model {
namespace {

using Calls = std::vector<std::string>;

class AppModelQuitTest : public AppModelTest {};

TEST_F(AppModelQuitTest, QuittingResetsTheHelperOnlyWhenTheLimitIsNotKept) {
    struct Case {
        std::string name;
        bool control;
        bool keepLimit;
        bool reset;
    };
    const Case cases[] = {
        {"ControlLimitNotKept", true, false, true},
        {"ControlLimitKept", true, true, false},
        {"NoControl", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::ChargeSettings settings;
        settings.keepLimitWhenClosed = c.keepLimit;
        store(PreferenceKey::chargeSettings, settings);
        helper->status = c.control ? HelperStatus::running("1.0") : HelperStatus::notInstalled();
        makeAndStart();
        model->keepAwake().preventSleep(std::nullopt);
        helper->take();

        bool done = false;
        run([](AppModel& m, bool& done) -> platform::async::Task<void> {
            co_await m.prepareForTermination();
            done = true;
        }(*model, done));
        EXPECT_TRUE(done);
        EXPECT_EQ(helper->take(), c.reset ? Calls{"reset"} : Calls{});
        EXPECT_FALSE(model->engine().isStarted());
        EXPECT_FALSE(model->sleepControl().isActive.get());
        model.reset();
    }
}

TEST_F(AppModelQuitTest, ASilentHelperHoldsQuittingForItsSixSecondsOnly) {
    startWithControl();
    helper->silent = true;
    bool done = false;
    run([](AppModel& m, bool& done) -> platform::async::Task<void> {
        co_await m.prepareForTermination();
        done = true;
    }(*model, done));
    advance(5.9);
    EXPECT_FALSE(done);
    advance(0.1);
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tw::model
