// The charge commands: the sentence each refused discharge or calibration leaves, the discharge's
// target, saving the engine's settings and state with the keep-limit request, the calibration the
// refresh starts when it is due, and nothing run for commands that outlive their object.

#include <functional>

#include "Tidewarden/model/ActionErrorTest.hpp"
#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {
namespace {

class ChargeActionsTest : public AppModelTest {};

// A suite of its own, because GoogleTest ties the cases instantiated below to the suite's name.
// The test body only hands over to the base class, so each case is wholly described by its table
// row.
class ChargeActionErrorTest : public ActionErrorTest {};

TEST_P(ChargeActionErrorTest, LeavesItsSentence) {
    expectItsSentence();
}

const std::string kCannotSwitch =
    "This Mac can't switch off its charger, so it can't discharge or calibrate while plugged in. "
    "Unplug it to run on the battery.";

using T = ActionErrorTest;

// Leaves a single key in the SMC key set, a charging switch, so no key for switching the adapter
// is found.
void cannotSwitch(T& t) {
    t.smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitchB)};
}
void onBattery(T& t) {
    t.tickWith(testing::ScriptedBatteryReader::onBattery(60));
}

// Each row gives a name, an optional setup (nullptr for none), the command, and the sentence
// expected afterwards. The name becomes part of the GoogleTest name through the last lambda, so it
// must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Actions, ChargeActionErrorTest,
    ::testing::Values(
        ActionErrorCase{"DischargeWithoutAdapterSwitch", cannotSwitch,
                        [](T& t) {
                            // Two reasons to refuse hold at once here, no adapter switch and no
                            // adapter. The expected sentence pins their order: the missing switch
                            // is reported first.
                            onBattery(t);
                            t.model->chargeActions().startDischarge(std::nullopt);
                        },
                        kCannotSwitch},
        ActionErrorCase{"CalibrationWithoutAdapterSwitch", cannotSwitch,
                        [](T& t) { t.model->chargeActions().startCalibration(); }, kCannotSwitch},
        ActionErrorCase{"DischargeBeforeAReading",
                        [](T& t) { t.reader->failWith = "The battery cannot be read."; },
                        [](T& t) { t.model->chargeActions().startDischarge(50); },
                        "Discharge needs the power adapter connected."},
        ActionErrorCase{"DischargeOnBattery", nullptr,
                        [](T& t) {
                            // The battery reads 60 and the target is 50, so the refusal can't come
                            // from a target that is already reached.
                            onBattery(t);
                            t.model->chargeActions().startDischarge(50);
                        },
                        "Discharge needs the power adapter connected."},
        ActionErrorCase{"CalibrationOnBattery", nullptr,
                        [](T& t) {
                            onBattery(t);
                            t.model->chargeActions().startCalibration();
                        },
                        "Calibration needs the power adapter connected."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ChargeActionsTest, DischargeTargetsTheClampedLimitOrTheGivenTarget) {
    // The limit has to be in the store before makeAndStart, since the model is to begin with it.
    core::ChargeSettings settings;
    settings.chargeLimit = 10;  // stored below the range
    store(PreferenceKey::chargeSettings, settings);
    makeAndStart();
    struct Case {
        std::optional<int> target;
        int mode;
    };
    // With no target the stored limit of 10 is used and raised to 20. An explicit 10 is raised to
    // 20 as well, while 55 is within the range and stays 55.
    for (const auto& c : {Case{std::nullopt, 20}, Case{10, 20}, Case{55, 55}}) {
        // Ends the previous discharge first. Without this the second case, which also expects 20,
        // would pass on the mode the first one left behind.
        run(model->chargeActions().stopSpecialMode());
        model->chargeActions().startDischarge(c.target);
        pump();
        EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::discharge(c.mode));
    }
    // None of the three starts was refused, so the raised targets count as corrections and not as
    // errors.
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

TEST_F(ChargeActionsTest, SettingsAreSavedAndTheKeepLimitChoiceReachesARunningHelperOnly) {
    make();
    core::ChargeSettings settings;
    settings.chargeLimit = 75;
    settings.keepLimitWhenClosed = true;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(settings)));
    EXPECT_EQ(stored<core::ChargeSettings>(PreferenceKey::chargeSettings), settings);
    EXPECT_EQ(count(helper->take(), "keepLimit(true)"), 0);  // no control, nothing sent

    // The helper's new status counts only once a refresh has picked it up. The take() after it
    // empties the recorded calls, so that the next check sees just what updateSettings sends.
    helper->status = HelperStatus::running("1.0");
    run(model->refresh());
    helper->take();
    // Only the limit changes and keepLimitWhenClosed stays true, yet the request is sent once: a
    // change to any part of the settings is enough here.
    settings.chargeLimit = 70;
    run(model->chargeActions().updateSettings(tw::testing::replacedBy(settings)));
    EXPECT_EQ(helper->take(), std::vector<std::string>{"keepLimit(true)"});
    run(model->chargeActions().updateSettings(
        tw::testing::replacedBy(settings)));  // unchanged: nothing
    EXPECT_TRUE(helper->take().empty());
    // Compared with the engine's live state and not with a fixed value, so this checks that the
    // stored copy has kept up.
    EXPECT_EQ(stored<core::ControllerState>(PreferenceKey::controllerState),
              model->engine().state().get());
}

TEST_F(ChargeActionsTest, ADueCalibrationStartsOnlyFromNormalMode) {
    core::ChargeSettings settings;
    settings.calibrationSchedule = core::CalibrationSchedule::monthly;
    store(PreferenceKey::chargeSettings, settings);
    // Starts the model in a top-up, so that a calibration is due while another special mode is
    // running.
    store(PreferenceKey::controllerState, core::ControllerState{core::ChargeMode::topUp()});
    helper->status = HelperStatus::running("1.0");
    makeAndStart();
    // Being due is checked apart from the mode. It shows that the top-up holds the calibration
    // back, and not a schedule that has yet to come round.
    EXPECT_TRUE(model->engine().isCalibrationDue(executor.now()));
    EXPECT_TRUE(model->engine().state().get().mode.is<core::ChargeMode::TopUp>());

    // Stopping the top-up returns the engine to normal mode, and the refresh that follows is what
    // starts the calibration.
    run(model->chargeActions().stopSpecialMode());
    run(model->refresh());
    EXPECT_TRUE(model->engine().state().get().mode.is<core::ChargeMode::Calibration>());
}

// The commands on their own, over an engine that outlives them, as a feature that goes first
// (the model quitting) leaves it.
TEST(ChargeActionsAloneTest, CommandsStartedJustBeforeTheActionsGoRunNothing) {
    // The "Kept" round is the control: the same commands must take effect there, or the empty
    // result of the "Gone" round would prove nothing.
    for (const bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "Gone" : "Kept");
        platform::async::ManualExecutor executor;
        platform::defaults::InMemoryUserDefaults defaults;
        Store store(defaults);
        auto reader = std::make_shared<testing::ScriptedBatteryReader>(executor);
        reader->current = testing::ScriptedBatteryReader::pluggedIn(80);
        auto engine = std::make_shared<core::ChargeEngine>(
            executor, reader, nullptr, core::ChargeSettings{}, core::ControllerState{},
            [&executor] { return executor.now(); });
        auto helper = std::make_shared<testing::FakeHelperControl>();
        platform::observe::Published<bool> canDischarge{true};
        platform::observe::Published<std::optional<std::string>> actionError{std::nullopt};
        // The actions are created last and work on the locals above, so those must stay alive for
        // as long as the actions do.
        auto actions = std::make_unique<ChargeActions>(ChargeActions::Dependencies{
            .mainActor = executor,
            .engine = *engine,
            .helper = helper,
            .store = store,
            .canDischargePluggedIn = canDischarge,
            .actionError = actionError,
            .controlAvailable = [] { return true; },
        });
        // One tick gives the engine a plugged-in reading. A discharge is refused without one, so
        // the commands below would have nothing to show.
        platform::async::spawn(executor, engine->tick());
        executor.runReady();
        ASSERT_TRUE(engine->snapshot().get());

        // Both calls only queue their work on the manual executor. Nothing runs before runReady,
        // which leaves room to destroy the actions in between.
        actions->startDischarge(50);
        actions->saveChargeSettings(core::ChargeSettings{});
        if (gone) actions.reset();
        executor.runReady();

        EXPECT_EQ(engine->state().get().mode,
                  gone ? core::ChargeMode::normal() : core::ChargeMode::discharge(50));
        // Default settings have keepLimitWhenClosed off, hence keepLimit(false) when the actions
        // are kept.
        EXPECT_EQ(helper->take(),
                  gone ? std::vector<std::string>{} : std::vector<std::string>{"keepLimit(false)"});
        EXPECT_EQ(actionError.get(), std::nullopt);
        engine->stop();
    }
}

}  // namespace
}  // namespace tw::model
