/*
 * Puts an AppModel on fakes and a clock that moves when a test moves it. A test sets the fixture's
 * fields, then `make()` or `makeAndStart()` builds the model from `dependencies()`, whose
 * callbacks read those fields again at each call. `pump()`, `advance()` and `run()` then carry the
 * work forward, and the test looks at what the fakes recorded. Fields may be changed between
 * steps, except `hostSeconds`, which is copied when the model is built.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCKeys.hpp"
#include "support/FakeAudioOutput.hpp"
#include "support/FakeNotificationCenter.hpp"
#include "support/FakePowerAssertions.hpp"
#include "support/TempDir.hpp"
#include "support/core/ScriptedBatteryReader.hpp"
#include "support/core/SettingsEdits.hpp"
#include "support/model/FakeDesktop.hpp"
#include "support/model/FakeHelperControl.hpp"
#include "support/model/FakeWindowRouter.hpp"

namespace tw::model {

// An SMC that has exactly the given keys (each answering one zero byte).
class KeySetSMC final : public smc::SMCReading {
  public:
    explicit KeySetSMC(std::set<std::string> keys) : keys(std::move(keys)) {}
    // The set is ordered by std::string, so the view has to be copied for the lookup.
    bool hasKey(std::string_view key) const override { return keys.contains(std::string(key)); }
    smc::SMCValue read(std::string_view key) const override {
        // An absent key throws instead of reading as zero, because a present key also reads as
        // zero here.
        if (!hasKey(key)) throw smc::SMCError::keyNotFound(std::string(key));
        return smc::SMCValue{std::string(key), "ui8 ", {0}};
    }

    // Changeable while the model holds the connection.
    std::set<std::string> keys;
};

// A model over fakes on a hand-driven main actor with virtual time. Background work (power-mode
// reads, history queries) runs as soon as it is started unless `holdBackground` is set.
class AppModelTest : public ::testing::Test {
  protected:
    AppModelTest() { platform::log::setConsoleEnabled(false); }
    // The model goes while the console is still silent, so nothing it logs on its way out is
    // printed.
    ~AppModelTest() override {
        model.reset();
        platform::log::setConsoleEnabled(true);
    }

    platform::async::ManualExecutor executor;
    platform::async::ManualRunner background;
    platform::defaults::InMemoryUserDefaults defaults;
    std::shared_ptr<testing::FakeHelperControl> helper =
        std::make_shared<testing::FakeHelperControl>();
    testing::FakePowerAssertions assertions;
    testing::FakeAudioOutput audio;
    testing::FakeNotificationCenter notifications;
    platform::desktop::WorkspaceEvents workspace;
    testing::FakeLoginItem loginItem;
    testing::FakeTrash trash;
    testing::FakeScreenLock screenLock;
    testing::FakeApplicationHost host;
    NavigationState navigation;
    // Holds on to `navigation`, so it has to be declared after it.
    testing::FakeWindowRouter router{navigation};
    testing::FakeAppUpdater updater;
    // Built with `executor`, so it has to be declared after it.
    std::shared_ptr<testing::ScriptedBatteryReader> reader =
        std::make_shared<testing::ScriptedBatteryReader>(executor);

    // A Mac with the modern charging switch, the adapter switch and the MagSafe light.
    std::optional<std::set<std::string>> smcKeys = std::set<std::string>{
        std::string(smc::SMCKeys::chargingSwitch), std::string(smc::SMCKeys::adapterSwitch),
        std::string(smc::SMCKeys::magSafeLED)};
    // Counts attempts: it goes up before the open can throw.
    int smcOpens = 0;
    std::shared_ptr<KeySetSMC> smcDevice;  // the last connection opened
    // The answer of each look for conflicts, so a change is noticed at the model's next look and
    // not before.
    std::vector<std::string> runningLimiters;
    std::optional<core::PowerModeSettings> macModes =
        core::PowerModeSettings{shared::PowerMode::automatic, shared::PowerMode::automatic};
    // Answers of the next reads, before `macModes` answers again.
    std::deque<std::optional<core::PowerModeSettings>> modeAnswers;
    int modeReads = 0;
    // This machine's clock for the model; none: the model's own (the Mac at its real speed).
    std::function<double()> hostSeconds;
    // While set, `pump()` leaves background jobs queued, so a test can look at the model before
    // their results arrive.
    bool holdBackground = false;
    testing::TempDir dir;
    bool withHistory = true;
    // Shared with the model, so a test can insert samples behind its back.
    std::shared_ptr<core::HistoryStore> historyStore;
    // Declared last so that it is destroyed first: its callbacks capture this fixture and use the
    // members above.
    std::unique_ptr<AppModel> model;

    // The braces fill the leading members by position, so their order must follow the declaration
    // of Dependencies. A test that needs another chip or callback changes the returned value
    // before building the model from it.
    AppModel::Dependencies dependencies() {
        AppModel::Dependencies deps{
            executor,   background,    defaults,  helper,     assertions,
            audio,      notifications, workspace, loginItem,  trash,
            screenLock, host,          router,    navigation, updater,
        };
        // The connection gets a copy of `smcKeys`. Once it is open, a test changes
        // `smcDevice->keys` instead.
        deps.openSMC = [this]() -> std::shared_ptr<smc::SMCReading> {
            ++smcOpens;
            if (!smcKeys) throw smc::SMCError::keyNotFound("open");
            smcDevice = std::make_shared<KeySetSMC>(*smcKeys);
            return smcDevice;
        };
        // Ignores the connection, so readings go on even when the SMC could not be opened.
        deps.makeReader = [this](std::shared_ptr<smc::SMCReading>) { return reader; };
        deps.openHistory = [this](smc::MacChip chip) -> std::shared_ptr<core::HistoryStore> {
            if (!withHistory) throw core::HistoryStoreError::sqlite("open: unable to open");
            // The file lies in the fixture's own folder, so a second model built in the same test
            // opens the same history.
            historyStore =
                core::HistoryStore::openSettingDamagedAside(dir.path() / "history.sqlite", chip);
            return historyStore;
        };
        deps.makePowerSourceObserver = [](platform::async::Executor&,
                                          core::PowerSourceObserver::Handler) {
            return std::unique_ptr<core::PowerSourceObserver>();
        };
        deps.detectConflicts = [this] { return runningLimiters; };
        deps.readPowerModes = [this] {
            ++modeReads;
            if (modeAnswers.empty()) return macModes;
            // Copied before the pop, which destroys the element. An entry may itself be nullopt,
            // which is handed on as the answer and does not fall back to `macModes`.
            auto answer = modeAnswers.front();
            modeAnswers.pop_front();
            return answer;
        };
        // UTC keeps day boundaries the same on whatever machine runs the tests.
        deps.calendar = [] { return core::Calendar::utc(); };
        deps.hostSeconds = hostSeconds;
        deps.appVersion = [] { return std::optional<std::string>("2.0"); };
        deps.hardwareModel = [] { return std::string("Mac15,9"); };
        deps.systemVersion = [] { return std::string("Version 14.5"); };
        deps.downloadsFolder = [this] { return dir.path() / "Downloads"; };
        return deps;
    }

    // Builds without starting. The new model is complete before the assignment destroys an old
    // one, so a test that wants a second launch resets `model` first.
    AppModel& make() {
        model = std::make_unique<AppModel>(dependencies());
        return *model;
    }
    AppModel& makeAndStart() {
        make();
        model->start();
        pump();
        return *model;
    }

    // Runs what is ready on the main actor and in the background until both are quiet.
    void pump() {
        // A background job may hand work back to the main actor, so the actor is drained again
        // after each single job. The loop ends when the actor has just been drained and no job was
        // left to run.
        do {
            executor.runReady();
        } while (!holdBackground && background.runNext());
    }
    // Moves virtual time, running every timer on the way.
    void advance(double seconds) {
        const double end = executor.elapsed() + seconds;
        pump();
        // Goes from timer to timer instead of jumping to the end, so each callback sees its own
        // due time, and timers set on the way run too if they fall due. With a 15 s timer,
        // `advance(30)` stops at 15 and at 30.
        while (auto next = executor.secondsToNextTimer()) {
            // The tolerance keeps a timer due exactly at the end from being missed when sums such
            // as 14.9 + 0.1 are rounded.
            if (executor.elapsed() + *next > end + 1e-9) break;
            executor.advance(*next);
            pump();
        }
        executor.advance(end - executor.elapsed());
        pump();
    }
    // Starts `task` on the main actor and runs it as far as it goes without time passing.
    void run(platform::async::Task<void> task) {
        // Returns even if the task is still waiting for a timer; a test that cares sets a flag at
        // the task's end.
        platform::async::spawn(executor, std::move(task));
        pump();
    }

    // The date the executor's clock shows after `seconds` of virtual time; `at(0)` is its start.
    Date at(double seconds) const { return addSeconds(dateFromUnixSeconds(1700000000.0), seconds); }
    template <class T>
    void store(std::string_view key, const T& value) {
        Store(defaults).save(value, key);
    }
    template <class T>
    std::optional<T> stored(std::string_view key, const T& fallback = T{}) {
        // A missing key gives nullopt, not the fallback, so a test can tell "nothing saved" from
        // "the default was saved".
        if (!defaults.object(key)) return std::nullopt;
        return Store(defaults).load(key, fallback);
    }
    void tickWith(core::BatterySnapshot snapshot) {
        // Stays in place, so later ticks read the same snapshot.
        reader->current = snapshot;
        run(model->engine().tick());
    }
    void startWithControl() {
        helper->status = HelperStatus::running("1.0");
        makeAndStart();
        // A failed ASSERT leaves this helper only; the calling test goes on.
        ASSERT_TRUE(model->controlAvailable());
        // Drops the calls of the launch, so that a test counts from here.
        helper->take();
    }
    // A Tidewarden bundle on disk for the uninstall to move.
    std::filesystem::path makeBundle(const std::string& name, const std::string& identifier) {
        const std::filesystem::path app = dir.path() / name;
        std::filesystem::create_directories(app / "Contents");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the path is returned.
        std::ofstream(app / "Contents" / "Info.plist")
            << "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << identifier
            << "</string></dict></plist>";
        return app;
    }
    // Compares the whole text, arguments included: "keepLimit(true)" does not count as
    // "keepLimit(false)".
    int count(const std::vector<std::string>& calls, const std::string& call) {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    // The delivered notifications with this title.
    std::vector<platform::desktop::NotificationRequest> deliveredTitled(
        std::string_view title) const {
        std::vector<platform::desktop::NotificationRequest> out;
        for (const auto& request : notifications.delivered) {
            if (request.content.title == title) out.push_back(request);
        }
        return out;
    }
};

}  // namespace tw::model
