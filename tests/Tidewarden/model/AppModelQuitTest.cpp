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

// A tick still under way, a settle re-tick or a refresh after the reset would put the limit back
// while the application goes.
TEST_F(AppModelQuitTest, AfterTheResetNothingDrivesTheHardwareAgain) {
    startWithControl();
    helper->take();
    run([](AppModel& m) -> platform::async::Task<void> {
        co_await m.prepareForTermination();
    }(*model));
    EXPECT_EQ(helper->take(), Calls{"reset"});
    helper->charge->take();
    advance(61.0);  // a full re-send and a heartbeat would be due
    run(model->engine().tick());
    run(model->refresh());
    EXPECT_TRUE(helper->charge->take().empty());
    // The refreshes look at the helper but do not take control back (no keep-limit sent).
    for (const auto& call : helper->take()) EXPECT_EQ(call, "checkStatus");
    EXPECT_FALSE(model->engine().controlEnabled);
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
