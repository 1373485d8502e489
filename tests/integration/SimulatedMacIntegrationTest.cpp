// The simulated Mac as a separate process: `macsim ctl` sets it up and starts its daemon, and
// our own code reads and writes it over its client socket exactly as on the real path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/battery/IOKitBatteryReader.hpp"
#include "core/charge/MacOSChargeLimit.hpp"
#include "macsim/Machine.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/mac/MacClock.hpp"
#include "platform/mac/MacClockFile.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/mac/Transport.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCRecord.hpp"
#include "support/Subprocess.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

fs::path macsimProgram() {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir && *dir ? dir : TW_BINARY_DIR) / "macsim" / "macsim";
}

struct CtlRun {
    int status = -1;
    std::string output;
};

CtlRun macsim(const fs::path& root, std::vector<std::string> args) {
    std::vector<std::string> argv = {macsimProgram().string(), "ctl", "--root", root.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::Subprocess process(argv);
    CtlRun run;
    while (auto line = process.readLine(std::chrono::seconds(20))) run.output += *line + "\n";
    auto status = process.wait(std::chrono::seconds(20));
    if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
    return run;
}

class SimulatedMacIntegration : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/twi-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        ::chmod(root.c_str(), 0755);
        ASSERT_EQ(macsim(root, {"init", "--profile", "apple-silicon"}).status, 0);
        CtlRun started = macsim(root, {"start", "--manual-time"});
        ASSERT_EQ(started.status, 0) << started.output;
        std::ifstream pidFile(root / ".macsim" / "daemon.pid");
        pidFile >> daemonPid;
        ASSERT_GT(daemonPid, 0);
        platform::setMacRoot(root);
        hardware.emplace(std::string(smc::kSMCServiceClass));
    }

    void TearDown() override {
        hardware.reset();
        platform::setMacRoot(std::nullopt);
        if (daemonPid > 0) {
            macsim(root, {"stop"});
            // Only the daemon this test started, and only if it outlived its stop.
            if (::kill(daemonPid, 0) == 0) ::kill(daemonPid, SIGKILL);
        }
        fs::remove_all(root);
    }

    OrderedJson status() {
        CtlRun run = macsim(root, {"status", "--json"});
        EXPECT_EQ(run.status, 0) << run.output;
        return OrderedJson::parse(run.output);
    }

    void ctl(std::vector<std::string> args) {
        CtlRun run = macsim(root, args);
        ASSERT_EQ(run.status, 0) << run.output;
    }

    fs::path root;
    pid_t daemonPid = -1;
    std::optional<platform::mac::MacHardwareInstallation> hardware;
};

TEST_F(SimulatedMacIntegration, ChargingFollowsTheSMCWritesAndTheReaderSeesIt) {
    auto smcConnection = std::make_shared<smc::SMCConnection>();
    EXPECT_EQ(smc::currentMacChip(), smc::MacChip::appleSilicon);
    core::IOKitBatteryReader reader(smcConnection, true);

    auto first = reader.read();
    EXPECT_TRUE(first.isPluggedIn);
    EXPECT_TRUE(first.isCharging);
    EXPECT_EQ(first.percent, 64);
    EXPECT_GT(first.amperageA, 0);
    ASSERT_TRUE(first.adapter);
    EXPECT_EQ(first.adapter->watts, 140);

    // Pause charging as root: the physics stop and so does the next snapshot.
    smcConnection->write("CHTE", std::vector<std::uint8_t>{1, 0, 0, 0});
    EXPECT_FALSE(status()["battery"]["charging"].get<bool>());
    auto paused = reader.read();
    EXPECT_FALSE(paused.isCharging);
    EXPECT_TRUE(paused.isPluggedIn);
    ctl({"advance", "900"});
    EXPECT_DOUBLE_EQ(reader.read().rawPercent, paused.rawPercent)
        << "held, neither charging nor draining";

    // Switch the adapter off: the battery carries the Mac and its level falls.
    smcConnection->write("CHIE", std::vector<std::uint8_t>{8});
    ctl({"advance", "1800"});
    auto draining = reader.read();
    EXPECT_LT(draining.rawPercent, paused.rawPercent - 1.0);
    EXPECT_LT(draining.amperageA, 0);
    EXPECT_TRUE(draining.isPluggedIn) << "the cable is still in";
    EXPECT_EQ(reader.connectorCheck(), (core::ConnectorCheck{true, 0}));

    // The system report arrives in the background through the real tool.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!reader.cachedSystemInformation() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reader.cachedSystemInformation(), (core::SystemInformationBattery{"Normal", 97}));
    auto withReport = reader.read();
    EXPECT_EQ(withReport.condition, "Normal");
    EXPECT_EQ(withReport.macOSHealthPercent, 97);

    EXPECT_EQ(core::MacOSChargeLimit::readBattlimit(), std::vector<int>{});
}

// The daemon publishes its clock before it serves, and again before it answers a request that
// moved it: a program on the Mac sees manual time stand, an advance, a new speed, and this
// machine's time once the Mac has stopped.
TEST_F(SimulatedMacIntegration, ProgramsOnTheMacTellTheMacsTimeThroughEveryChange) {
    using namespace std::chrono_literals;
    platform::mac::MacClock clock(
        {platform::macPath(platform::mac::kMacClockMacPath), ::geteuid()});
    // The clock takes a new line as soon as its thread hears of it, a moment after the request.
    auto heard = [&](const std::optional<platform::mac::MacClockLine>& before) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (clock.followedLine() == before) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    };
    ASSERT_TRUE(clock.followsMac());
    const auto start = clock.now();
    const Date startDate = clock.date();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(clock.now(), start) << "manual time stands still";

    auto line = clock.followedLine();
    ctl({"advance", "3600"});
    ASSERT_TRUE(heard(line));
    EXPECT_NEAR(std::chrono::duration<double>(clock.now() - start).count(), 3600, 0.001);
    EXPECT_NEAR(secondsBetween(startDate, clock.date()), 3600, 0.001);

    // The date set back three days, as a person or a time sync does: the Mac's time, which its
    // timers follow, stays where it stood; only the date goes back.
    line = clock.followedLine();
    const auto beforeShift = clock.now();
    ctl({"date", "-259200"});
    ASSERT_TRUE(heard(line));
    EXPECT_EQ(clock.now(), beforeShift);
    EXPECT_NEAR(secondsBetween(startDate, clock.date()), 3600 - 259200, 0.001);
    EXPECT_EQ(status()["time"]["dateShift"].get<double>(), -259200.0);
    // The status shows that date, the one every program on the Mac tells: to the second in its
    // JSON, and in this machine's time zone in its text.
    const auto shown = macsim::parseUtcDateText(status()["time"]["date"].get<std::string>());
    ASSERT_TRUE(shown);
    EXPECT_LE(std::abs(secondsBetween(clock.date(), *shown)), 1.0);
    const std::time_t seconds = std::chrono::system_clock::to_time_t(*shown);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char day[32];
    std::strftime(day, sizeof day, "%Y-%m-%d %H:%M:%S", &local);
    const std::string text = macsim(root, {"status"}).output;
    EXPECT_NE(text.find("\nDate            "), std::string::npos) << text;
    EXPECT_NE(text.find(day), std::string::npos) << day << "\n" << text;

    line = clock.followedLine();
    ctl({"speed", "600"});
    ASSERT_TRUE(heard(line));
    const auto fast = clock.now();
    std::this_thread::sleep_for(50ms);
    EXPECT_GE(clock.now() - fast, 30s);

    line = clock.followedLine();
    ctl({"stop"});
    ASSERT_TRUE(heard(line));
    const auto stopped = clock.now();
    EXPECT_FALSE(clock.followsMac());
    std::this_thread::sleep_for(50ms);
    EXPECT_GE(clock.now(), stopped) << "never back";
    EXPECT_LT(clock.now() - stopped, 5s) << "this machine's speed again";
}

TEST_F(SimulatedMacIntegration, SMCWritesFromAnotherUserAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP()
            << "needs root to act as another user (the daemon tests cover a configured root uid)";
    const uid_t nobody = 65534;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(10);
        // A connection of its own, opened as the new user: the daemon judges the connecting uid.
        platform::mac::setSystemTransport(std::make_shared<platform::mac::SocketTransport>());
        try {
            smc::SMCConnection connection;
            connection.write("CHTE", std::vector<std::uint8_t>{1, 0, 0, 0});
            ::_exit(1);
        } catch (const smc::SMCError& e) {
            bool notPrivileged = e.value() == smc::SMCError::Case(smc::SMCError::CallFailed{
                                                  "CHTE", platform::iokit::kReturnNotPrivileged});
            ::_exit(notPrivileged ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    int wait = 0;
    ASSERT_EQ(::waitpid(child, &wait, 0), child);
    ASSERT_TRUE(WIFEXITED(wait));
    EXPECT_EQ(WEXITSTATUS(wait), 0) << "1: accepted, 2: another error, 3: failed, 10: setuid";
    EXPECT_FALSE(status()["switches"]["chargingInhibited"].get<bool>());
}

}  // namespace
}  // namespace tw
