// The application model from end to end, without a display: the simulated Mac running fast, the
// application (the model on the Qt event loop and the Mac's clock, signed as the application and
// placed as its bundle's executable) installing the real helper through its own installer, and a
// private session bus whose notification server shows what the model posts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "MacDesktop.hpp"
#include "core/history/HistoryStore.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacNames.hpp"
#include "shared/HelperConstants.hpp"
#include "support/Subprocess.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fast enough that the battery moves a point in a few seconds, slow enough that the engine's
// 30 s loop (half a second here) still sees every point go by on a loaded machine.
const std::string kSpeed = "60";
// Where a check needs the engine's loop on time by the Mac's clock: a loop that a loaded machine
// holds up by a tenth of a second is six seconds late on the Mac at 60x, one second here.
const std::string kSlowSpeed = "10";

class AppModelEndToEndTest : public ::testing::Test {
  protected:
    std::unique_ptr<MacDesktop> desktop;

    // The Mac's speed and its battery's level at the start.
    virtual MacDesktop::Options mac() const { return {kSpeed, 66, true}; }

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        try {
            desktop = std::make_unique<MacDesktop>(mac());
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        // The model's program as the bundle's executable, signed as the application; its
        // administrator prompt answers with the Mac's password.
        desktop->placeApplication(testProgram("tw_test_model_app"));
        std::ofstream(desktop->base() / "answers") << MacDesktop::password() << "\n";
    }

    // The helper's process as the Mac's launcher knows it.
    std::optional<pid_t> helperPid() const {
        Subprocess launchctl(
            {platform::macPath(platform::mac::names::launchctlPath).string(), "print",
             "system/" + std::string(shared::HelperConstants::machServiceName)},
            desktop->environment());
        std::string text;
        while (auto line = launchctl.readLine(30s)) text += *line + "\n";
        launchctl.wait(30s);
        std::smatch m;
        if (!std::regex_search(text, m, std::regex("\tpid = ([0-9]+)\n"))) return std::nullopt;
        return static_cast<pid_t>(std::stol(m[1]));
    }

    void TearDown() override {
        if (HasFailure() && desktop) std::cerr << desktop->logs();
        desktop.reset();
        platform::log::setConsoleEnabled(true);
    }
};

TEST_F(AppModelEndToEndTest, HoldsTheLimitRunsATaskAndLetsTheBatteryChargeAgainOnQuit) {
    Subprocess notificationServer({testProgram("tw_test_notification_server")},
                                  desktop->environment());
    Transcript shown{notificationServer, {}};
    ASSERT_TRUE(shown.await("ready", 30s));

    Subprocess application(
        {desktop->executable().string(), "--answers", (desktop->base() / "answers").string(),
         "--limit", "90", "--task-limit", "80"},
        desktop->environment());
    Transcript said{application, {}};

    // The model's own installer, answering the administrator password once.
    auto helper = said.await("helper ", 60s);
    ASSERT_EQ(helper, "Running (v1.3.5)") << said.text();
    EXPECT_TRUE(fs::exists(platform::macPath(shared::HelperConstants::helperPath)));
    ASSERT_EQ(said.await("limit ", 30s), "90") << said.text();

    // The task lowers the limit at the coming minute; a report follows its run.
    ASSERT_EQ(said.await("task ", 60s), "Lower the limit executed") << said.text();
    auto report = said.await("report ", 30s);
    ASSERT_TRUE(report) << said.text();
    ASSERT_NE(*report, "none");
    EXPECT_EQ(fs::path(*report).parent_path(), desktop->home() / "Downloads");
    const auto written = nlohmann::json::parse(readFile(*report));
    EXPECT_EQ(written["helper"], "Running (v1.3.5)");
    EXPECT_EQ(written["chip"], "appleSilicon");
    EXPECT_NE(written["backend"], "unsupported");
    EXPECT_EQ(written["settings"]["chargeLimit"], 80);

    // Charged up to the limit and held there for ten minutes of the Mac's time.
    auto reached = desktop->waitForMac([](const auto& s) { return percentOf(s) >= 79; }, 120s);
    ASSERT_TRUE(reached) << "the battery did not reach the limit: " << desktop->ctl({"status"});
    const double heldFrom = macSeconds(*reached);
    int lowest = 100;
    int highest = 0;
    auto held = desktop->waitForMac(
        [&](const auto& s) {
            lowest = std::min(lowest, percentOf(s));
            highest = std::max(highest, percentOf(s));
            return macSeconds(s) - heldFrom >= 600;
        },
        120s);
    ASSERT_TRUE(held);
    EXPECT_GE(lowest, 79);
    EXPECT_LE(highest, 81);
    EXPECT_TRUE((*held)["switches"]["chargingInhibited"].get<bool>()) << held->dump();

    // A while at a slower pace for the history's spacing below: at 60x a loaded machine holds
    // every loop up by more than the few seconds of the Mac's time that the check allows.
    ASSERT_EQ(desktop->macsim({"speed", kSlowSpeed}), 0);
    const double slowFrom = macSeconds(desktop->status());
    ASSERT_TRUE(
        desktop->waitForMac([&](const auto& s) { return macSeconds(s) - slowFrom >= 100; }, 120s));
    ASSERT_EQ(desktop->macsim({"speed", kSpeed}), 0);

    auto limitReached = shown.await("shown Charge limit reached", 30s);
    EXPECT_EQ(limitReached, " | Anchored at 80%. Your Mac now runs straight from the adapter.")
        << shown.text();

    // Quitting with keep-limit off sends the reset: charging is allowed again while the
    // application is still connected. At real speed the helper's own watchdog (90 s without a
    // heartbeat) cannot be what restored it.
    ASSERT_EQ(desktop->macsim({"speed", "1"}), 0);
    application.signal(SIGTERM);
    ASSERT_TRUE(said.await("quit", 30s)) << said.text();
    auto afterQuit = desktop->status();
    EXPECT_FALSE(afterQuit["switches"]["chargingInhibited"].get<bool>()) << afterQuit.dump();
    application.signal(SIGTERM);
    auto status = application.wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << said.text();
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // ... and the battery charges again.
    ASSERT_EQ(desktop->macsim({"speed", kSpeed}), 0);
    auto above = desktop->waitForMac([](const auto& s) { return percentOf(s) >= 83; }, 120s);
    EXPECT_TRUE(above) << desktop->ctl({"status"});

    // History samples, on the Mac's clock, 30 s apart.
    core::HistoryStore history(desktop->home() / ".local" / "share" / "Tidewarden" /
                                   std::string(core::HistoryStore::kFileName),
                               smc::MacChip::appleSilicon);
    auto samples = history.samples(Date{}, addSeconds(std::chrono::system_clock::now(), 1e9));
    ASSERT_GE(samples.size(), 10u);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        gaps.push_back(secondsBetween(samples[i - 1].timestamp, samples[i].timestamp));
    }
    std::ostringstream listed;
    for (double g : gaps) listed << g << " ";
    // Never closer than 30 s, and as close as one engine loop allows: a loop comes a little late
    // on this machine's timers, and under load some come much later (a tenth of a second is six
    // seconds of the Mac's at 60x), so only the closest gaps show the period; those of the
    // slower stretch above do.
    const double closest = *std::min_element(gaps.begin(), gaps.end());
    EXPECT_GE(closest, 30.0) << listed.str();
    EXPECT_LT(closest, 35.0) << listed.str();
}

// The Mac's date goes back three days while the limit holds, and its helper starts again and puts
// back what it had changed, as when a Mac starts again with an earlier date: the application
// sends everything again within one loop of its engine, rather than waiting days for its clock
// to pass the time of its last send.
class AppModelDateGoesBackTest : public AppModelEndToEndTest {
  protected:
    MacDesktop::Options mac() const override { return {kSlowSpeed, 85, true}; }

    std::unique_ptr<Subprocess> application;
    std::unique_ptr<Transcript> said;

    // The application, its helper installed by its own installer, holding the limit at 80 %.
    void startHolding() {
        application = std::make_unique<Subprocess>(
            std::vector<std::string>{desktop->executable().string(), "--answers",
                                     (desktop->base() / "answers").string(), "--limit", "80",
                                     "--task-limit", "80"},
            desktop->environment());
        said = std::make_unique<Transcript>(Transcript{*application, {}});
        ASSERT_EQ(said->await("helper ", 60s), "Running (v1.3.5)") << said->text();
        ASSERT_EQ(said->await("limit ", 30s), "80") << said->text();
        ASSERT_TRUE(desktop->waitForMac([](const auto& s) { return chargingInhibited(s); }, 60s))
            << said->text();
    }

    // Stops the Mac's daemon for `seconds` of real time and starts it again at `speed`; then
    // watches the new Mac for `watchFor` seconds of its time. Answers the longest stretch in which
    // charging was allowed, and how the Mac stood at the end.
    std::optional<std::pair<double, nlohmann::json>> restartAndWatch(double seconds,
                                                                     const std::string& speed,
                                                                     double watchFor) {
        if (desktop->macsim({"stop"}) != 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        if (desktop->macsim({"start", "--speed", speed}) != 0) return std::nullopt;

        const double from = macSeconds(desktop->status());
        // When the current stretch with charging allowed began; below zero: none now.
        double offSince = -1;
        double longestOff = 0;
        auto watched = desktop->waitForMac(
            [&](const auto& s) {
                const double at = macSeconds(s);
                if (chargingInhibited(s)) {
                    offSince = -1;
                } else {
                    if (offSince < 0) offSince = at;
                    longestOff = std::max(longestOff, at - offSince);
                }
                return at - from >= watchFor;
            },
            60s);
        if (!watched) return std::nullopt;
        return std::pair(longestOff, *watched);
    }

    // Quits it as a person does, and it ends well.
    void quit() {
        application->signal(SIGTERM);
        ASSERT_TRUE(said->await("quit", 30s)) << said->text();
        application->signal(SIGTERM);
        EXPECT_EQ(exitCode(application->wait(30s)), 0) << said->text();
    }

    void TearDown() override {
        said.reset();
        application.reset();
        AppModelEndToEndTest::TearDown();
    }
};

TEST_F(AppModelDateGoesBackTest,
       TheLimitHoldsWithinOneLoopWhenTheMacsDateGoesBackAndItsHelperRestarts) {
    ASSERT_NO_FATAL_FAILURE(startHolding());

    ASSERT_EQ(desktop->macsim({"date", std::to_string(-3 * 86400)}), 0);
    EXPECT_EQ(desktop->status()["time"]["dateShift"].get<double>(), -3 * 86400.0);
    // The level it was held at: the Mac charged on while the helper was being installed.
    const int heldAt = percentOf(desktop->status());
    auto first = helperPid();
    ASSERT_TRUE(first);
    ASSERT_EQ(::kill(*first, SIGTERM), 0);
    std::optional<pid_t> second;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    do {
        std::this_thread::sleep_for(50ms);
        second = helperPid();
    } while ((!second || *second == *first) && std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(second && *second != *first) << desktop->logs();
    const double restarted = macSeconds(desktop->status());

    // One loop is 30 s of the Mac's time; the rest is the new helper admitting the application.
    auto heldAgain = desktop->waitForMac([](const auto& s) { return chargingInhibited(s); }, 60s);
    ASSERT_TRUE(heldAgain) << said->text();
    EXPECT_LE(macSeconds(*heldAgain) - restarted, 40.0);
    int highest = 0;
    auto later = desktop->waitForMac(
        [&](const auto& s) {
            highest = std::max(highest, percentOf(s));
            return macSeconds(s) - restarted >= 120;
        },
        60s);
    ASSERT_TRUE(later);
    EXPECT_TRUE(chargingInhibited(*later)) << later->dump();
    EXPECT_LE(highest, heldAt + 1);

    quit();
}

// The Mac's daemon stops and starts again, as when the Mac restarts: its launcher starts the helper
// again, which puts back what it had changed and holds nothing of what the application sent. Each
// time, whether or not the application looked for the helper while it was away, the limit is back
// within one loop of the engine.
class AppModelMacRestartsTest : public AppModelDateGoesBackTest {};

TEST_F(AppModelMacRestartsTest, EveryRestartOfTheMacsDaemonHasTheLimitBackWithinOneLoop) {
    ASSERT_NO_FATAL_FAILURE(startHolding());

    // Seconds of real time the Mac stays stopped: mostly a moment, and once longer than the
    // application's paced look at the helper, so that a look finds it away.
    const double downFor[] = {0.2, 0.5, 16.0, 0.2, 2.0, 0.5};
    for (double seconds : downFor) {
        SCOPED_TRACE("stopped for " + std::to_string(seconds) + " s");
        // The longest stretch with charging allowed over the Mac's first 80 s: the new helper
        // puts charging back when it starts, and the application takes it again.
        auto watched = restartAndWatch(seconds, kSlowSpeed, 80);
        ASSERT_TRUE(watched) << desktop->logs();
        // One loop is 30 s of the Mac's time; the rest is the new helper admitting the application.
        EXPECT_LE(watched->first, 40.0) << said->text() << desktop->logs();
        EXPECT_TRUE(chargingInhibited(watched->second)) << watched->second.dump();
    }

    quit();
}

// At the Mac's real speed each start of its daemon has the limit back within moments: the
// application knows the new Mac from its clock's line, rather than from its next look at the
// helper (15 s) or its engine's next loop (30 s), while the new helper lets the battery charge.
class AppModelMacRestartsAtRealSpeedTest : public AppModelDateGoesBackTest {
  protected:
    MacDesktop::Options mac() const override { return {"1", 85, true}; }
};

TEST_F(AppModelMacRestartsAtRealSpeedTest, EachNewMacIsHeldAgainAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startHolding());

    for (double seconds : {0.2, 2.0, 0.5}) {
        SCOPED_TRACE("stopped for " + std::to_string(seconds) + " s");
        auto watched = restartAndWatch(seconds, "1", 8);
        ASSERT_TRUE(watched) << desktop->logs();
        EXPECT_LE(watched->first, 3.0) << said->text() << desktop->logs();
        EXPECT_TRUE(chargingInhibited(watched->second)) << watched->second.dump();
    }

    quit();
}

}  // namespace
}  // namespace tw::testing
