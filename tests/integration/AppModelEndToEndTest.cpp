// The application model from end to end, without a display: the simulated Mac running fast, the
// application (the model on the Qt event loop and the Mac's clock, signed as the application and
// placed as its bundle's executable) installing the real helper through its own installer, and a
// private session bus whose notification server shows what the model posts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/history/HistoryStore.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "shared/HelperConstants.hpp"
#include "support/Subprocess.hpp"

namespace tw::model {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace security = platform::security;
using tw::testing::Subprocess;

const std::string kTeam = "TWDEV00001";
const std::string kPassword = "correct horse";
// Fast enough that the battery moves a point in a few seconds, slow enough that the engine's
// 30 s loop (half a second here) still sees every point go by on a loaded machine.
const std::string kSpeed = "60";

fs::path buildProgram(const std::string& relative) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / relative;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A program's output, read line by line up to the line a test waits for; every line read is kept
// for the failure message.
struct Output {
    Subprocess& process;
    std::vector<std::string> seen;

    // The first line starting with `prefix`, or none when the program ended or went quiet first.
    std::optional<std::string> await(const std::string& prefix, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto line = process.readLine(std::max(left, 1ms));
            if (!line) return std::nullopt;
            seen.push_back(*line);
            if (line->starts_with(prefix)) return line->substr(prefix.size());
        }
        return std::nullopt;
    }

    std::string transcript() const {
        std::string text;
        for (const auto& line : seen) text += "  " + line + "\n";
        return text;
    }
};

class AppModelEndToEndTest : public ::testing::Test {
  protected:
    fs::path base;
    fs::path root;
    fs::path home;
    fs::path app;
    std::unique_ptr<Subprocess> bus;
    std::string busAddress;

    void SetUp() override {
        platform::log::setConsoleEnabled(false);
        char pattern[] = "/tmp/tw-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        ::chmod(base.c_str(), 0755);
        root = base / "mac";
        home = base / "home";
        fs::create_directories(home);
        std::ofstream(base / "password") << kPassword << "\n";
        std::ofstream(base / "answers") << kPassword << "\n";
        ASSERT_EQ(macsim({"init", "--admin-password-file", (base / "password").string()}), 0);
        ASSERT_EQ(macsim({"start", "--speed", kSpeed}), 0);
        ASSERT_EQ(macsim({"level", "66"}), 0);
        ASSERT_EQ(macsim({"plug"}), 0);
        platform::setMacRoot(root);
        layOutBundle();

        bus = std::make_unique<Subprocess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        auto address = bus->readLine();
        ASSERT_TRUE(address) << "dbus-daemon did not start (scripts/setup installs it)";
        busAddress = *address;
    }

    void TearDown() override {
        if (HasFailure()) {
            for (const fs::path& log : {root / "Library" / "Logs" / "TidewardenHelper.log",
                                        root / ".macsim" / "daemon.log"}) {
                std::cerr << "--- " << log.string() << "\n" << readFile(log) << "\n";
            }
        }
        macsim({"stop"});
        bus.reset();
        platform::setMacRoot(std::nullopt);
        fs::remove_all(base);
        platform::log::setConsoleEnabled(true);
    }

    std::map<std::string, std::string> environment() const {
        return {{"TIDEWARDEN_LAUNCHD_THROTTLE", "0.2"},
                {"TIDEWARDEN_MAC_ROOT", root.string()},
                {"DBUS_SESSION_BUS_ADDRESS", busAddress},
                {"HOME", home.string()},
                {"XDG_CONFIG_HOME", (home / ".config").string()},
                {"XDG_DATA_HOME", (home / ".local" / "share").string()},
                {"QT_QPA_PLATFORM", "offscreen"},
                {"TZ", "UTC"}};
    }

    // Output of `macsim ctl <args>` on this Mac.
    std::string ctl(std::vector<std::string> args, int* status = nullptr) {
        args.insert(args.begin(),
                    {buildProgram("macsim/macsim").string(), "ctl", "--root", root.string()});
        Subprocess p(args, environment());
        std::string text;
        while (auto line = p.readLine(60s)) text += *line + "\n";
        auto waited = p.wait(60s);
        if (status) *status = waited && WIFEXITED(*waited) ? WEXITSTATUS(*waited) : -1;
        return text;
    }

    int macsim(std::vector<std::string> args) {
        int status = -1;
        ctl(std::move(args), &status);
        return status;
    }

    nlohmann::json macStatus() { return nlohmann::json::parse(ctl({"status", "--json"})); }

    // /Applications/Tidewarden.app with the model's program as its executable and the real
    // helper inside, both signed with a developer identity of this Mac.
    void layOutBundle() {
        app = root / "Applications" / "Tidewarden.app";
        const fs::path services = app / "Contents" / "Library" / "LaunchServices";
        fs::create_directories(app / "Contents" / "MacOS");
        fs::create_directories(services);
        std::ofstream(app / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "    <key>CFBundleIdentifier</key>\n    <string>app.tidewarden.macos</string>\n"
               "    <key>CFBundleExecutable</key>\n    <string>Tidewarden</string>\n"
               "    <key>CFBundleShortVersionString</key>\n    "
               "<string>2.4.0</string>\n</dict>\n</plist>\n";
        auto identity = security::SigningIdentity::create(security::TrustAnchor::loadFromMac(),
                                                          kTeam, "Developer");
        const fs::path helper = services / "app.tidewarden.helper";
        fs::copy_file(buildProgram("helper/app.tidewarden.helper"), helper);
        security::signFile(helper, "app.tidewarden.helper", &identity);
        const fs::path executable = app / "Contents" / "MacOS" / "Tidewarden";
        fs::copy_file(tw::testing::testProgram("tw_test_model_app"), executable);
        security::signFile(executable, "app.tidewarden.macos", &identity);
    }

    // Polls the Mac until `done` holds for its status, within a generous bound of real time.
    template <class Pred>
    std::optional<nlohmann::json> waitForMac(Pred done, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto status = macStatus();
            if (done(status)) return status;
        }
        return std::nullopt;
    }
};

int percentOf(const nlohmann::json& status) {
    return status["battery"]["percent"].get<int>();
}
double macSeconds(const nlohmann::json& status) {
    return status["time"]["seconds"].get<double>();
}

TEST_F(AppModelEndToEndTest, HoldsTheLimitRunsATaskAndLetsTheBatteryChargeAgainOnQuit) {
    Subprocess notificationServer({tw::testing::testProgram("tw_test_notification_server")},
                                  environment());
    Output shown{notificationServer, {}};
    ASSERT_TRUE(shown.await("ready", 30s));

    Subprocess application({(app / "Contents" / "MacOS" / "Tidewarden").string(), "--answers",
                            (base / "answers").string(), "--limit", "90", "--task-limit", "80"},
                           environment());
    Output said{application, {}};

    // The model's own installer, answering the administrator password once.
    auto helper = said.await("helper ", 60s);
    ASSERT_EQ(helper, "Running (v1.3.5)") << said.transcript();
    EXPECT_TRUE(fs::exists(platform::macPath(shared::HelperConstants::helperPath)));
    ASSERT_EQ(said.await("limit ", 30s), "90") << said.transcript();

    // The task lowers the limit at the coming minute; a report follows its run.
    ASSERT_EQ(said.await("task ", 60s), "Lower the limit executed") << said.transcript();
    auto report = said.await("report ", 30s);
    ASSERT_TRUE(report) << said.transcript();
    ASSERT_NE(*report, "none");
    EXPECT_EQ(fs::path(*report).parent_path(), home / "Downloads");
    const auto written = nlohmann::json::parse(readFile(*report));
    EXPECT_EQ(written["helper"], "Running (v1.3.5)");
    EXPECT_EQ(written["chip"], "appleSilicon");
    EXPECT_NE(written["backend"], "unsupported");
    EXPECT_EQ(written["settings"]["chargeLimit"], 80);

    // Charged up to the limit and held there for ten minutes of the Mac's time.
    auto reached = waitForMac([](const auto& s) { return percentOf(s) >= 79; }, 120s);
    ASSERT_TRUE(reached) << "the battery did not reach the limit: " << ctl({"status"});
    const double heldFrom = macSeconds(*reached);
    int lowest = 100;
    int highest = 0;
    auto held = waitForMac(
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
        << shown.transcript();

    // Quitting with keep-limit off sends the reset: charging is allowed again while the
    // application is still connected. At real speed the helper's own watchdog (90 s without a
    // heartbeat) cannot be what restored it.
    ASSERT_EQ(macsim({"speed", "1"}), 0);
    application.signal(SIGTERM);
    ASSERT_TRUE(said.await("quit", 30s)) << said.transcript();
    auto afterQuit = macStatus();
    EXPECT_FALSE(afterQuit["switches"]["chargingInhibited"].get<bool>()) << afterQuit.dump();
    application.signal(SIGTERM);
    auto status = application.wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << said.transcript();
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // ... and the battery charges again.
    ASSERT_EQ(macsim({"speed", kSpeed}), 0);
    auto above = waitForMac([](const auto& s) { return percentOf(s) >= 83; }, 120s);
    EXPECT_TRUE(above) << ctl({"status"});

    // History samples, on the Mac's clock, 30 s apart.
    core::HistoryStore history(
        home / ".local" / "share" / "Tidewarden" / std::string(core::HistoryStore::kFileName),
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
}  // namespace tw::model
