// The refresh: the helper's status, hardware control and what is sent when it comes and goes,
// the one automatic update and the power-mode reads.

#include "AppModelFixture.hpp"
#include "platform/log/Log.hpp"

namespace tw::model {
namespace {

using Calls = std::vector<std::string>;

class AppModelRefreshTest : public AppModelTest {
  protected:
    // Started with a running helper: control is on after the launch refresh.
    void startWithControl() {
        helper->status = HelperStatus::running("1.0");
        makeAndStart();
        ASSERT_TRUE(model->engine().controlEnabled);
        helper->take();
        helper->charge->take();
    }
    std::vector<HelperStatus> published;
    platform::observe::Subscription watch;
    void watchStatus() {
        watch = model->helperStatus.subscribe(
            [this](const HelperStatus& s) { published.push_back(s); });
    }
};

TEST_F(AppModelRefreshTest, WithoutAHelperNotInstalledIsPublishedOnceAndNothingIsSent) {
    make();
    watchStatus();
    model->start();
    pump();
    advance(45);
    EXPECT_EQ(published, std::vector<HelperStatus>{HelperStatus::notInstalled()});
    EXPECT_FALSE(model->engine().controlEnabled);
    EXPECT_TRUE(model->engine().snapshot().get());  // the engine still reads and decides
    EXPECT_TRUE(helper->charge->calls.empty());
    EXPECT_EQ(count(helper->calls, "keepLimit(false)"), 0);
}

TEST_F(AppModelRefreshTest, AnOutdatedHelperIsUpdatedOnceAndThenControlled) {
    helper->status = HelperStatus::outdated("0.9");
    helper->statusAfterUpdate = HelperStatus::running("1.0");
    make();
    watchStatus();
    model->start();
    pump();

    EXPECT_EQ(helper->take(), (Calls{"checkStatus", "update", "checkStatus", "keepLimit(false)"}));
    EXPECT_EQ(published, std::vector<HelperStatus>{HelperStatus::running("1.0")});
    EXPECT_TRUE(model->engine().controlEnabled);
    EXPECT_FALSE(helper->charge->calls.empty());  // the tick that follows sends the state

    advance(15);
    EXPECT_EQ(count(helper->take(), "update"), 0);
}

TEST_F(AppModelRefreshTest, AFailedAutomaticUpdateIsNotRetriedInThisRun) {
    helper->status = HelperStatus::outdated("0.9");
    helper->failures["update"] = "The helper did not come back.";
    make();
    watchStatus();
    model->start();
    pump();
    advance(30);
    auto calls = helper->take();
    EXPECT_EQ(count(calls, "update"), 1);
    EXPECT_EQ(count(calls, "checkStatus"), 3);
    EXPECT_EQ(published, std::vector<HelperStatus>{HelperStatus::outdated("0.9")});
    EXPECT_FALSE(model->engine().controlEnabled);
    EXPECT_EQ(model->actionError.get(), std::nullopt);  // not shown: the notices show the status
}

TEST_F(AppModelRefreshTest, AConflictingLimiterTakesControlAwayAndGivesItBackWhenItQuits) {
    startWithControl();
    platform::log::Capture log;

    runningLimiters = {"Example Charge Limiter", "exlm"};
    workspace.didLaunchApplication.emit(std::nullopt);
    pump();
    EXPECT_EQ(model->conflicts.get(), runningLimiters);
    EXPECT_FALSE(model->engine().controlEnabled);
    EXPECT_EQ(helper->take(), (Calls{"checkStatus", "version", "keepLimit(false)", "reset"}));
    EXPECT_TRUE(helper->charge->take().empty());  // the tick after it sends nothing
    EXPECT_GT(reader->readTimes.size(), 0u);
    // Letting go is said in the log, once, and not again while the limiters keep running.
    const std::vector<std::string> lettingGo{
        "Example Charge Limiter, exlm is controlling charging: hardware control stays off until "
        "it quits.",
        "Letting go of charging for Example Charge Limiter, exlm: the helper gives charging, the "
        "adapter and sleep back to the Mac."};
    EXPECT_EQ(log.messages("conflicts"), lettingGo);
    advance(30);
    EXPECT_EQ(log.messages("conflicts"), lettingGo);
    helper->take();
    log.clear();

    runningLimiters = {};
    const auto reads = reader->readTimes.size();
    workspace.didTerminateApplication.emit(std::nullopt);
    pump();
    EXPECT_TRUE(model->conflicts.get().empty());
    EXPECT_TRUE(model->engine().controlEnabled);
    EXPECT_EQ(helper->take(), (Calls{"checkStatus", "keepLimit(false)"}));
    EXPECT_EQ(reader->readTimes.size(), reads + 1);  // and one tick
    EXPECT_EQ(log.messages("conflicts"),
              std::vector<std::string>{"Example Charge Limiter, exlm no longer runs: hardware "
                                       "control can come back."});
}

TEST_F(AppModelRefreshTest, AHelperThatStopsAnsweringLosesControlWithoutAReset) {
    startWithControl();
    helper->status = HelperStatus::notResponding();
    advance(15);
    EXPECT_FALSE(model->engine().controlEnabled);
    EXPECT_EQ(helper->take(), Calls{"checkStatus"});
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::notResponding());
}

TEST_F(AppModelRefreshTest, AStoppedMacIsToldOnceWithHowToStartItAndOnceWhenItIsBack) {
    platform::log::Capture log;
    startWithControl();
    helper->status = HelperStatus::macNotRunning("/home/ada/mac");
    advance(60);  // four refreshes find it stopped
    EXPECT_FALSE(model->engine().controlEnabled);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::macNotRunning("/home/ada/mac"));
    EXPECT_EQ(count(helper->take(), "version"), 0);

    helper->status = HelperStatus::running("1.0");
    advance(15);
    EXPECT_TRUE(model->engine().controlEnabled);
    EXPECT_EQ(log.messages("mac"),
              (std::vector<std::string>{"The simulated Mac at /home/ada/mac isn't running. Start "
                                        "it with “macsim ctl --root /home/ada/mac start”.",
                                        "The simulated Mac at /home/ada/mac is running again."}));
    for (const auto& record : log.records()) {
        if (record.category == "mac") {
            EXPECT_EQ(record.level, platform::log::Level::error) << "the first, that it stopped";
            break;
        }
    }
}

TEST_F(AppModelRefreshTest, ABatteryThatCannotBeReadHasTheHelperLookedAtWithoutWaitingForTheTimer) {
    // This machine's clock stands still, as it nearly does between two firings at 60x: only the
    // failed read can make the look.
    hostSeconds = [] { return 0.0; };
    startWithControl();
    advance(60);
    ASSERT_EQ(count(helper->take(), "checkStatus"), 0);

    helper->status = HelperStatus::macNotRunning("/home/ada/mac");
    reader->failWith = "noBattery";
    advance(30);  // one loop of the engine
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::macNotRunning("/home/ada/mac"));
    EXPECT_FALSE(model->engine().controlEnabled)
        << "the read's error would show as a helper problem";
}

// The Mac's daemon starts again: its new helper put charging back and holds nothing of what was
// sent. Whether or not the model saw the Mac stopped, the Mac's new clock line has it look at the
// helper and send it everything at once, with no time passing: not at the next look of the 15 s
// refresh, nor at the engine's next loop.
class AppModelMacStartsTest : public AppModelRefreshTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(AppModelMacStartsTest, TheNewHelperIsLookedAtAndSentEverythingAtOnce) {
    const bool sawItStopped = GetParam();
    reader->current = testing::ScriptedBatteryReader::pluggedIn(85);
    startWithControl();
    advance(10);
    if (sawItStopped) {
        helper->status = HelperStatus::macNotRunning("/home/ada/mac");
        reader->failWith = "noBattery";
        advance(30);
        ASSERT_FALSE(model->engine().controlEnabled);
        reader->failWith.reset();
    }
    helper->status = HelperStatus::running("1.0");
    ++helper->charge->generation;
    helper->take();
    helper->charge->take();

    workspace.macDidStart.emit();
    pump();
    EXPECT_TRUE(model->engine().controlEnabled);
    const auto calls = helper->take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "invalidate") << "a wait after the old helper's failure would hold on";
    EXPECT_EQ(count(calls, "checkStatus"), 1);
    const auto sent = helper->charge->take();
    EXPECT_NE(std::find(sent.begin(), sent.end(),
                        testing::RecordingChargeHardware::Call{"inhibit", "true"}),
              sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(),
                        testing::RecordingChargeHardware::Call{"heartbeat", ""}),
              sent.end());
}

INSTANTIATE_TEST_SUITE_P(Stops, AppModelMacStartsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "SeenStopped" : "StopUnnoticed";
                         });

TEST_F(AppModelRefreshTest, ResettingAnUnreachableHelperSendsNothingFurther) {
    make();
    helper->failures["version"] = "The helper is not running.";
    run(model->resetHelperState());
    EXPECT_EQ(helper->take(), Calls{"version"});

    helper->failures = {{"keepLimit", "refused"}};
    run(model->resetHelperState());
    EXPECT_EQ(helper->take(), (Calls{"version", "keepLimit(false)", "reset"}));
}

TEST_F(AppModelRefreshTest,
       AtSixtyTimesTheTimerLooksAtTheHelperConflictsAndModesAtThisMachinesPace) {
    double host = 0;
    hostSeconds = [&host] { return host; };
    startWithControl();
    const int readsAtLaunch = modeReads;
    // Each firing of the 15 s timer comes a quarter of a second later on this machine.
    auto fire = [&](int times) {
        for (int i = 0; i < times; ++i) {
            host += 0.25;
            advance(15);
        }
    };
    fire(53);  // 13.25 s here, 795 s on the Mac
    EXPECT_EQ(count(helper->take(), "checkStatus"), 0);
    EXPECT_EQ(modeReads, readsAtLaunch) << "pmset ran before 300 s had passed on this machine";
    fire(1);  // 13.5 s here
    EXPECT_EQ(count(helper->take(), "checkStatus"), 1);

    // A limiter that starts is not looked for by the next firing, but an application's start
    // is looked at at once.
    runningLimiters = {"Example Charge Limiter"};
    fire(1);
    EXPECT_TRUE(model->engine().controlEnabled);
    workspace.didLaunchApplication.emit(std::nullopt);
    pump();
    EXPECT_EQ(count(helper->take(), "checkStatus"), 1);
    EXPECT_FALSE(model->engine().controlEnabled);

    // Hidden, the modes are read once 300 s have passed here too.
    fire(1080 - 55);  // 270 s here
    EXPECT_EQ(modeReads, readsAtLaunch + 1);
    EXPECT_EQ(count(helper->take(), "checkStatus"), 19);  // every 13.5 s here
}

}  // namespace
}  // namespace tw::model
