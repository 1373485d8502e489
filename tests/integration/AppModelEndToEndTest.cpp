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
#include <sstream>

#include "MacDesktop.hpp"
#include "core/history/HistoryStore.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "shared/HelperConstants.hpp"
#include "support/Subprocess.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Fast enough that the battery moves a point in a few seconds, slow enough that the engine's
// 30 s loop (half a second here) still sees every point go by on a loaded machine.
const std::string kSpeed = "60";

class AppModelEndToEndTest : public ::testing::Test {
  protected:
    std::unique_ptr<MacDesktop> desktop;

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        try {
            desktop = std::make_unique<MacDesktop>(MacDesktop::Options{kSpeed, 66, true});
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        // The model's program as the bundle's executable, signed as the application; its
        // administrator prompt answers with the Mac's password.
        desktop->placeApplication(testProgram("tw_test_model_app"));
        std::ofstream(desktop->base() / "answers") << MacDesktop::password() << "\n";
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
    // on this machine's timers, and under load some come much later (a tenth of a second here is
    // six seconds of the Mac's), so only the closest gaps show the period.
    const double closest = *std::min_element(gaps.begin(), gaps.end());
    EXPECT_GE(closest, 30.0) << listed.str();
    EXPECT_LT(closest, 35.0) << listed.str();
}

}  // namespace
}  // namespace tw::testing
