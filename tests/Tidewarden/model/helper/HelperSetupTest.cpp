// Installing, removing and uninstalling through the model: what each asks of the helper, the
// sentence each refusal or failure leaves, the one-at-a-time guard, and the only bundle the
// uninstall ever moves to the Trash.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tidewarden/model/ActionErrorTest.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::model {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

class HelperSetupTest : public AppModelTest {};

// One refused or failed change and the sentence it leaves.
using ErrorCase = ActionErrorCase;
class HelperSetupErrorTest : public ActionErrorTest {};

TEST_P(HelperSetupErrorTest, LeavesItsSentence) {
    expectItsSentence();
}

using T = ActionErrorTest;

void running(T& t) {
    t.helper->status = HelperStatus::running("1.0");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, HelperSetupErrorTest,
    ::testing::Values(
        ErrorCase{"InstallCancelled", [](T& t) { t.helper->cancelled = {"install"}; },
                  [](T& t) { t.run(t.model->helperSetup().install()); },
                  "The helper was not installed because the password prompt was cancelled."},
        ErrorCase{"InstallFailed",
                  [](T& t) { t.helper->failures["install"] = "The helper is missing."; },
                  [](T& t) { t.run(t.model->helperSetup().install()); }, "The helper is missing."},
        ErrorCase{"RemoveCancelled",
                  [](T& t) {
                      running(t);
                      t.helper->cancelled = {"runPrivileged"};
                  },
                  [](T& t) { t.run(t.model->helperSetup().remove()); }, std::nullopt},
        ErrorCase{"RemoveFailed",
                  [](T& t) {
                      running(t);
                      t.helper->failures["runPrivileged"] = "launchctl failed.";
                  },
                  [](T& t) { t.run(t.model->helperSetup().remove()); }, "launchctl failed."},
        ErrorCase{"UninstallCancelled",
                  [](T& t) {
                      running(t);
                      t.helper->cancelled = {"runPrivileged"};
                  },
                  [](T& t) { t.run(t.model->helperSetup().uninstallApplication()); },
                  "Tidewarden was not uninstalled because the password prompt was cancelled."},
        ErrorCase{"UninstallRemovalFailed",
                  [](T& t) {
                      running(t);
                      t.helper->failures["runPrivileged"] = "launchctl failed.";
                  },
                  [](T& t) { t.run(t.model->helperSetup().uninstallApplication()); },
                  "launchctl failed."},
        ErrorCase{"UninstallTrashRefused",
                  [](T& t) {
                      t.host.bundle = t.makeBundle("Tidewarden.app", "app.tidewarden.macos");
                      t.trash.error = "The Trash is on another disk.";
                  },
                  [](T& t) { t.run(t.model->helperSetup().uninstallApplication()); },
                  "The helper was removed, but Tidewarden could not be moved to the Trash: The "
                  "Trash is on another disk."},
        ErrorCase{"SecondHelperChangeWhileOneRuns", [](T& t) { t.helper->held = {"install"}; },
                  [](T& t) {
                      t.run(t.model->helperSetup().install());
                      t.run(t.model->helperSetup().remove());
                  },
                  "The helper is still being installed or removed. Try again once that has "
                  "finished."}),
    [](const auto& info) { return info.param.name; });

TEST_F(HelperSetupTest, InstallResetsARunningHelperFirstAndRefreshes1point5SecondsLater) {
    startWithControl();
    run(model->helperSetup().install());
    EXPECT_EQ(helper->take(), (Calls{"version", "keepLimit(false)", "reset", "install"}));
    EXPECT_EQ(host.activations, 1);
    advance(1.4);
    EXPECT_EQ(count(helper->take(), "checkStatus"), 0);
    advance(0.1);
    EXPECT_EQ(count(helper->take(), "checkStatus"), 1);
    EXPECT_FALSE(model->helperSetup().changeInProgress());
}

TEST_F(HelperSetupTest, ACancelledInstallDoesNotRefresh) {
    makeAndStart();
    helper->take();
    helper->cancelled = {"install"};
    run(model->helperSetup().install());
    advance(20);  // past the 1.5 s, short of a second timer refresh
    auto calls = helper->take();
    EXPECT_EQ(calls.front(), "install");
    EXPECT_EQ(count(calls, "checkStatus"), 1);  // the 15 s timer only
    EXPECT_FALSE(model->helperSetup().changeInProgress());
}

TEST_F(HelperSetupTest, AGoodInstallTakesBackWhatAnEarlierHelperChangeLeft) {
    makeAndStart();
    helper->take();
    // The password prompt was cancelled once, then answered.
    helper->cancelled = {"install"};
    run(model->helperSetup().install());
    ASSERT_EQ(model->actionError.get(), std::string(HelperSetup::installCancelledText));
    helper->cancelled = {};
    run(model->helperSetup().install());
    EXPECT_EQ(model->actionError.get(), std::nullopt);
    advance(1.5);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::running("1.0"));

    // A failed script, then a good one.
    helper->failures["install"] = "launchctl failed.";
    run(model->helperSetup().install());
    advance(1.5);
    ASSERT_EQ(model->actionError.get(), std::string("launchctl failed."));
    helper->failures.clear();
    run(model->helperSetup().install());
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

TEST_F(HelperSetupTest, AGoodInstallLeavesTheSentenceOfAnotherAction) {
    makeAndStart();
    helper->take();
    helper->cancelled = {"install"};
    run(model->helperSetup().install());
    // Another action failed since: its sentence is not the install's to take back.
    model->actionError.set("Discharge needs the power adapter connected.");
    helper->cancelled = {};
    run(model->helperSetup().install());
    EXPECT_EQ(model->actionError.get(),
              std::string("Discharge needs the power adapter connected."));
}

// A new helper takes a few seconds to start and to admit the application: until its first answer
// it is starting, not "not responding (reinstall …)".
TEST_F(HelperSetupTest, ANewHelperIsStartingUntilItsFirstAnswer) {
    makeAndStart();
    helper->take();
    std::vector<HelperStatus> shown;
    auto watch = model->helperStatus.subscribe([&](const HelperStatus& s) { shown.push_back(s); });
    helper->statusAfterInstall = HelperStatus::notResponding();
    run(model->helperSetup().install());
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::starting());
    EXPECT_EQ(model->helperStatus.get().text(), "Installed, starting…");
    advance(1.5);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::starting());
    EXPECT_TRUE(model->helperSetup().changeInProgress());
    const int looksBefore = count(helper->take(), "checkStatus");
    advance(3);
    // Asked again about once a second meanwhile.
    EXPECT_GE(count(helper->take(), "checkStatus"), 2);
    EXPECT_EQ(looksBefore, 1);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::starting());

    helper->status = HelperStatus::running("1.0");
    advance(1);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::running("1.0"));
    EXPECT_TRUE(model->engine().controlEnabled);
    EXPECT_FALSE(model->helperSetup().changeInProgress());
    for (const auto& status : shown) EXPECT_FALSE(status.is<HelperStatus::NotResponding>());

    // Later silence is what it says.
    helper->status = HelperStatus::notResponding();
    run(model->refresh());
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::notResponding());
}

TEST_F(HelperSetupTest, ANewHelperThatNeverAnswersIsNotRespondingAfterItsTime) {
    makeAndStart();
    helper->take();
    helper->statusAfterInstall = HelperStatus::notResponding();
    run(model->helperSetup().install());
    advance(HelperSetup::installRefreshDelay + HelperSetup::helperStartSeconds - 2);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::starting());
    advance(3);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::notResponding());
    EXPECT_FALSE(model->helperSetup().changeInProgress());
    // The notices offer the reinstall again.
    EXPECT_FALSE(model->engine().controlEnabled);
}

TEST_F(HelperSetupTest, ViewsReadingOnTheNextTurnSeeTheHelperChangeStartAndEnd) {
    // Views read the model one turn after its change notice; the running change must reach them
    // from its start, when nothing else is published yet, so they can disable their buttons.
    makeAndStart();
    helper->take();
    std::vector<bool> shown;
    auto watch = model->objectWillChange.subscribe(
        [&] { executor.post([&] { shown.push_back(model->helperSetup().changeInProgress()); }); });
    helper->held = {"install"};
    run(model->helperSetup().install());
    EXPECT_EQ(shown, std::vector<bool>{true});

    helper->held = {};
    helper->release();
    advance(1.5);
    ASSERT_FALSE(shown.empty());
    EXPECT_FALSE(shown.back());
    EXPECT_FALSE(model->helperSetup().changeInProgress());
}

TEST_F(HelperSetupTest, OneHelperChangeAtATime) {
    makeAndStart();
    helper->take();
    helper->held = {"install"};
    run(model->helperSetup().install());
    EXPECT_TRUE(model->helperSetup().changeInProgress());
    run(model->helperSetup().uninstallApplication());
    EXPECT_EQ(helper->take(), Calls{"install"});  // the uninstall asked for nothing
    EXPECT_EQ(trash.asked.size(), 0u);

    helper->held = {};
    helper->release();
    advance(1.5);
    EXPECT_FALSE(model->helperSetup().changeInProgress());
    model->actionError.set(std::nullopt);
    helper->status = HelperStatus::running("1.0");
    run(model->helperSetup().remove());
    EXPECT_EQ(model->actionError.get(), std::nullopt);
    EXPECT_EQ(
        count(helper->take(), "runPrivileged(" + std::string(HelperSetup::removePrompt) + ")"), 1);
}

TEST_F(HelperSetupTest, ACancelledRemovalGivesControlBackAtItsRefresh) {
    startWithControl();
    helper->cancelled = {"runPrivileged"};
    run(model->helperSetup().remove());
    EXPECT_EQ(helper->take(),
              (Calls{"version", "keepLimit(false)", "reset",
                     "runPrivileged(Tidewarden needs your password to remove its helper.)",
                     "checkStatus", "keepLimit(false)"}));
    EXPECT_TRUE(model->engine().controlEnabled);

    helper->cancelled = {};
    run(model->helperSetup().remove());
    auto calls = helper->take();
    EXPECT_EQ(count(calls, "invalidate"), 1);
    EXPECT_FALSE(model->engine().controlEnabled);
    EXPECT_EQ(model->helperStatus.get(), HelperStatus::notInstalled());
}

TEST_F(HelperSetupTest, UninstallingWithoutAHelperTrashesTheBundleAndQuits) {
    host.bundle = makeBundle("Tidewarden.app", "app.tidewarden.macos");
    loginItem.state = platform::desktop::LoginItemStatus::enabled;
    make();
    auto prefs = model->preferences.get();
    prefs.loginItemAdded = true;
    model->setPreferences(prefs);
    model->start();
    pump();
    helper->take();

    run(model->helperSetup().uninstallApplication());
    auto calls = helper->take();
    EXPECT_EQ(count(calls, "runPrivileged(Tidewarden needs your password to remove its helper.)"),
              0);
    EXPECT_EQ(loginItem.unregistrations, 1);
    EXPECT_EQ(trash.asked, std::vector<fs::path>{host.bundle});
    EXPECT_EQ(host.terminationRequests, 1);
    EXPECT_EQ(model->actionError.get(), std::nullopt);
}

TEST_F(HelperSetupTest, OnlyATidewardenBundleIsEverMovedToTheTrash) {
    struct Case {
        std::string name;
        std::function<fs::path()> bundle;
    };
    const Case cases[] = {
        {"PlainFolder", [&] { return dir.path() / "bin"; }},
        {"OtherApplication", [&] { return makeBundle("Other.app", "org.example.other"); }},
        {"NotAnAppFolder", [&] { return makeBundle("Tidewarden", "app.tidewarden.macos"); }},
    };
    make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.bundle = c.bundle();
        model->actionError.set(std::nullopt);
        run(model->helperSetup().uninstallApplication());
        ASSERT_TRUE(model->actionError.get());
        EXPECT_EQ(*model->actionError.get(),
                  std::string(HelperSetup::trashFailedPrefix) + "“" + host.bundle.string() +
                      "” is not a Tidewarden application bundle, so it was left where it is.");
    }
    EXPECT_TRUE(trash.asked.empty());
    EXPECT_EQ(host.terminationRequests, 0);
}

// A setup alone on a hand-driven main actor, the Mac's clock running 60 times as fast as this
// machine's: every timer that fires is the setup's own.
class HelperStartTest : public ::testing::Test {
  protected:
    static constexpr double speed = 60;

    platform::async::ManualExecutor executor;
    std::shared_ptr<testing::FakeHelperControl> helper =
        std::make_shared<testing::FakeHelperControl>();
    testing::FakeApplicationHost host;
    testing::FakeTrash trash;
    platform::observe::Signal<> willChange;
    platform::observe::Published<HelperStatus> status{HelperStatus::notInstalled(), &willChange};
    platform::observe::Published<std::optional<std::string>> actionError{std::nullopt, &willChange};
    bool starting = false;
    int refreshes = 0;
    // This machine's seconds that pass at each reading of its clock, as they do while the main
    // actor runs on without a pause.
    double perReading = 0;
    double busy = 0;

    HelperSetup setup{{
        .helper = helper,
        .host = host,
        .trash = trash,
        .status = status,
        .actionError = actionError,
        .objectWillChange = willChange,
        .refresh = [this] { return refresh(); },
        .resetHelperState = [] { return nothing(); },
        .disableControl = [] {},
        .leaveLoginItems = [] {},
        .helperStarting =
            [this](bool on) {
                starting = on;
                if (on) status.set(HelperStatus::starting());
            },
        .hostSeconds = [this] { return hostSeconds(); },
        .macSecondsFor = [](double hostSeconds) { return hostSeconds * speed; },
    }};

    HelperStartTest() { helper->statusAfterInstall = HelperStatus::notResponding(); }

    double hostSeconds() {
        busy += perReading;
        return executor.elapsed() / speed + busy;
    }
    static platform::async::Task<void> nothing() { co_return; }
    // As the model reads the status: a new helper that does not answer yet is starting.
    platform::async::Task<void> refresh() {
        ++refreshes;
        auto answer = co_await helper->checkStatus();
        status.set(starting && !answer.is<HelperStatus::Running>() ? HelperStatus::starting()
                                                                   : answer);
    }
};

// The wait for a new helper's first answer keeps this machine's pace: it wakes and asks about
// once a second of this machine's time, not once a second of the Mac's.
TEST_F(HelperStartTest, TheWaitForANewHelperWakesAboutOnceASecondOfThisMachine) {
    platform::async::spawn(executor, setup.install());
    executor.runReady();
    ASSERT_EQ(status.get(), HelperStatus::starting());
    int wakes = 0;
    while (setup.changeInProgress() && executor.advanceToNext()) {
        ++wakes;
        executor.runReady();
    }
    EXPECT_FALSE(setup.changeInProgress());
    EXPECT_EQ(status.get(), HelperStatus::notResponding());
    const double waited = executor.elapsed() / speed;
    EXPECT_GE(waited, HelperSetup::helperStartSeconds);
    EXPECT_LE(waited, HelperSetup::helperStartSeconds + 2);
    // The 1.5 s before the first read, then one wake a second of this machine's.
    EXPECT_LE(wakes, 33);
    EXPECT_GE(refreshes, 28);
    EXPECT_LE(refreshes, 33);
}

// An install whose task is cancelled while it waits stops waiting: a cancelled task's sleeps end
// at once, so it would otherwise ask and ask without pause for the rest of the wait.
TEST_F(HelperStartTest, ACancelledInstallStopsWaitingForTheHelper) {
    perReading = 1e-3;
    auto task = platform::async::spawn(executor, setup.install());
    executor.runReady();
    executor.advance(HelperSetup::installRefreshDelay + 2 * speed);  // two seconds into the wait
    executor.runReady();
    ASSERT_TRUE(setup.changeInProgress());
    const int before = refreshes;
    const double hostBefore = hostSeconds();

    task.cancel();
    executor.runReady();
    EXPECT_TRUE(task.isDone());
    EXPECT_FALSE(setup.changeInProgress());
    EXPECT_FALSE(starting);
    // Only the read that tells the status as it stands.
    EXPECT_EQ(refreshes, before + 1);
    EXPECT_EQ(status.get(), HelperStatus::notResponding());
    EXPECT_LT(hostSeconds() - hostBefore, 0.1);
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

}  // namespace
}  // namespace tw::model
