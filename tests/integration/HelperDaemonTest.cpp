// The helper daemon as the system runs it: installed with its launch-daemon property list on a
// running simulated Mac, started and kept alive by its launchd, driven by a client program
// signed as the application.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "macsim/launchd/LaunchdModule.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/security/StaticCode.hpp"
#include "shared/HelperConstants.hpp"
#include "support/SignedMac.hpp"
#include "support/Subprocess.hpp"

namespace tw::helper {
namespace {

namespace fs = std::filesystem;
namespace HC = shared::HelperConstants;
using namespace std::chrono_literals;
using tw::testing::SignedMac;
using tw::testing::Subprocess;

constexpr std::string_view kTeam = "TEAM123456";
constexpr std::string_view kPlist = "/Library/LaunchDaemons/app.tidewarden.helper.plist";
constexpr std::string_view kBundledHelper =
    "/Applications/Tidewarden.app/Contents/Library/LaunchServices/app.tidewarden.helper";

fs::path binary(const std::string& relative) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / relative;
}

// Waits for something another process brings about.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 15s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct Output {
    int status = -1;
    std::vector<std::string> lines;
};

class HelperDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(macsim({"init", "--profile", "apple-silicon", "--root-uid",
                          std::to_string(::geteuid()), "--force"})
                      .status,
                  0);
        ASSERT_EQ(macsim({"start", "--manual-time"}).status, 0);
        running_ = true;
    }

    // Installs `program` as the helper and has launchd load (and so start) it.
    void load(const fs::path& program) {
        install(program);
        writePlist();
        auto loaded = launchctl({"bootstrap", "system", std::string(kPlist)});
        ASSERT_EQ(loaded.status, 0) << (loaded.lines.empty() ? "" : loaded.lines.front());
    }
    void loadSignedHelper() { load(signedHelper("app.tidewarden.helper", "")); }

    void TearDown() override {
        if (running_) macsim({"stop"});
    }

    std::map<std::string, std::string> environment() {
        auto env = disk_.environment();
        // A helper that ends is started again a moment later rather than after ten seconds.
        env[macsim::LaunchdModule::kThrottleEnvironmentVariable] = "0.2";
        return env;
    }

    Output run(std::vector<std::string> argv) {
        Subprocess process(std::move(argv), environment());
        Output out;
        while (auto line = process.readLine(30s)) out.lines.push_back(*line);
        auto status = process.wait(30s);
        out.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return out;
    }
    Output macsim(std::vector<std::string> args) {
        std::vector<std::string> argv = {binary("macsim/macsim").string(), "ctl", "--root",
                                         disk_.root().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    nlohmann::json status() {
        auto out = macsim({"status", "--json"});
        std::string text;
        for (auto& l : out.lines) text += l + "\n";
        return nlohmann::json::parse(text);
    }
    Output launchctl(std::vector<std::string> args) {
        args.insert(args.begin(), platform::macPath(platform::mac::names::launchctlPath).string());
        return run(args);
    }
    // What launchd says about the helper's job.
    std::string job() {
        std::string text;
        for (auto& l : launchctl({"print", "system/" + std::string(HC::machServiceName)}).lines)
            text += l + "\n";
        return text;
    }
    std::optional<pid_t> helperPid() {
        std::smatch m;
        auto text = job();
        if (!std::regex_search(text, m, std::regex("\tpid = ([0-9]+)\n"))) return std::nullopt;
        return static_cast<pid_t>(std::stol(m[1]));
    }

    bool charging() { return status()["battery"]["charging"].get<bool>(); }
    bool adapterEnabled() { return status()["power"]["adapterEnabled"].get<bool>(); }
    bool chargingInhibited() { return status()["switches"]["chargingInhibited"].get<bool>(); }
    int level() { return status()["battery"]["percent"].get<int>(); }

    // A copy of the built helper signed by our developer; `extra` makes it another build.
    fs::path signedHelper(const std::string& name, const std::string& extra) {
        auto copy = disk_.scratch() / name;
        fs::copy_file(binary("helper/app.tidewarden.helper"), copy,
                      fs::copy_options::overwrite_existing);
        platform::security::removeSignature(copy);
        if (!extra.empty()) std::ofstream(copy, std::ios::app | std::ios::binary) << extra;
        platform::security::signFile(copy, std::string(HC::machServiceName),
                                     &disk_.developer(std::string(kTeam)));
        return copy;
    }
    fs::path installed() { return platform::macPath(HC::helperPath); }
    void install(const fs::path& program) {
        fs::create_directories(installed().parent_path());
        fs::copy_file(program, installed(), fs::copy_options::overwrite_existing);
        fs::permissions(installed(), fs::perms(0544));
    }

    // The property list the installer writes: run at load, kept alive, standard error to the
    // helper's log.
    void writePlist() {
        std::ofstream(platform::macPath(kPlist))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "  <key>Label</key><string>app.tidewarden.helper</string>\n"
               "  "
               "<key>Program</key><string>/Library/PrivilegedHelperTools/app.tidewarden.helper</"
               "string>\n"
               "  <key>MachServices</key><dict><key>app.tidewarden.helper</key><true/></dict>\n"
               "  <key>RunAtLoad</key><true/>\n"
               "  <key>KeepAlive</key><true/>\n"
               "  <key>StandardErrorPath</key><string>/Library/Logs/TidewardenHelper.log</string>\n"
               "  "
               "<key>AssociatedBundleIdentifiers</key><array><string>app.tidewarden.macos</"
               "string></array>\n"
               "</dict>\n</plist>\n";
        fs::permissions(platform::macPath(kPlist), fs::perms(0644));
    }
    std::string helperLog() {
        std::ifstream in(platform::macPath("/Library/Logs/TidewardenHelper.log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path client(const std::string& name, std::optional<std::string> team, bool sign = true) {
        return disk_.signedCopy(
            tw::testing::testProgram("tw_test_helper_client"), name,
            {std::string(HC::appBundleIdentifier), std::move(team), true, sign});
    }
    std::unique_ptr<Subprocess> startClient(const fs::path& program,
                                            std::vector<std::string> calls) {
        calls.insert(calls.begin(), program.string());
        return std::make_unique<Subprocess>(std::move(calls), environment());
    }

    SignedMac disk_;
    bool running_ = false;
};

TEST_F(HelperDaemonTest, SignedClientPausesAndDischargesAndTheHelperRestoresWhenItGoes) {
    loadSignedHelper();
    ASSERT_TRUE(charging());
    auto app = startClient(client("Tidewarden", std::string(kTeam)),
                           {"inhibit:true", "adapter:true", "--hold"});
    EXPECT_EQ(app->readLine(), "reply inhibit null");
    EXPECT_EQ(app->readLine(), "reply adapter null");
    ASSERT_EQ(app->readLine(), "done");

    // The battery stops charging, and with the adapter off it powers the Mac.
    EXPECT_FALSE(charging());
    EXPECT_FALSE(adapterEnabled());
    int before = level();
    ASSERT_EQ(macsim({"advance", "1800"}).status, 0);
    EXPECT_LT(level(), before);

    // The application goes away: everything the helper changed is put back.
    app->signal(SIGTERM);
    ASSERT_TRUE(app->wait().has_value());
    EXPECT_TRUE(eventually([&] { return adapterEnabled() && !chargingInhibited(); }));
    EXPECT_TRUE(charging());
}

// A helper killed while the adapter is off comes back and puts it back on, whatever another
// file it reads at start holds: a client requirement nested 20,000 deep neither crashes it
// before its restore nor keeps it from serving the application afterwards.
TEST_F(HelperDaemonTest, AHelperStartingOverADeepClientRequirementRestoresFirstAndServes) {
    loadSignedHelper();
    auto app = startClient(client("Tidewarden", std::string(kTeam)), {"adapter:true", "--hold"});
    ASSERT_TRUE(app->waitForLine("done"));
    ASSERT_FALSE(adapterEnabled());

    auto file = platform::macPath("/Library/Application Support/Tidewarden/client-requirement");
    std::ofstream(file) << std::string(HC::appRequirement) << " and " << std::string(20000, '(')
                        << "anchor apple generic" << std::string(20000, ')') << "\n";
    fs::permissions(file, fs::perms(0644));
    auto pid = helperPid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    app->signal(SIGKILL);
    app->wait();

    EXPECT_TRUE(eventually([&] { return adapterEnabled(); }));
    auto restarted = helperPid();
    ASSERT_TRUE(restarted.has_value());
    EXPECT_NE(*restarted, *pid);
    EXPECT_EQ(run({client("Tidewarden", std::string(kTeam)).string(), "heartbeat"}).lines,
              (std::vector<std::string>{"reply heartbeat null", "done"}));
    EXPECT_EQ(helperPid(), restarted) << "the helper keeps running";
}

// At 600 times real speed the battery drains a percentage point in well under a tenth of a second
// of this machine's time. The helper's watchdog runs on the Mac's clock, so it still looks every
// 15 seconds of the Mac's time and switches the adapter back on at the safety floor while the
// application, hung, sends nothing. (On this machine's clock it looked every 15 real seconds, and
// the battery ran past the floor.)
TEST_F(HelperDaemonTest, AtSixHundredTimesTheSafetyFloorHoldsWhileTheApplicationHangs) {
    loadSignedHelper();
    // Just above the floor and drawing hard, so the floor comes before the heartbeat's timeout.
    ASSERT_EQ(macsim({"level", "11.4"}).status, 0);
    ASSERT_EQ(macsim({"load", "40"}).status, 0);
    // The application pauses charging and switches the adapter off, then hangs with its
    // connection open. Charging stays paused after the restore (a lost application leaves the
    // battery at its limit), so the level the adapter comes back at is the lowest it reaches and
    // is still there when it is looked at.
    auto app = startClient(client("Tidewarden", std::string(kTeam)),
                           {"inhibit:true", "adapter:true", "--hold"});
    ASSERT_TRUE(app->waitForLine("done"));
    ASSERT_FALSE(adapterEnabled());
    ASSERT_EQ(macsim({"speed", "600"}).status, 0);

    int lowest = 100;
    std::optional<int> restoredAt;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!restoredAt && std::chrono::steady_clock::now() < deadline) {
        auto now = status();
        const int percent = now["battery"]["percent"].get<int>();
        lowest = std::min(lowest, percent);
        if (now["power"]["adapterEnabled"].get<bool>()) restoredAt = percent;
    }
    ASSERT_EQ(macsim({"speed", "manual"}).status, 0);
    app->signal(SIGKILL);
    app->wait();

    ASSERT_TRUE(restoredAt.has_value()) << "the adapter stayed off down to " << lowest << " %";
    EXPECT_NEAR(*restoredAt, HC::safetyFloorPercent, 1);
    EXPECT_GE(lowest, HC::safetyFloorPercent - 1);
    EXPECT_NE(helperLog().find("watchdog restoring: enableAdapter"), std::string::npos)
        << helperLog();
}

bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    auto close = text.rfind(')');
    // Gone, or a zombie nobody has reaped yet.
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// kill -9 of the simulated Mac: its jobs end with it, and the next daemon comes back with the
// battery it had (saved within a second of every change) and a helper that serves.
TEST_F(HelperDaemonTest, AKilledMacTakesItsJobsAlongAndComesBackWithItsBattery) {
    loadSignedHelper();
    ASSERT_EQ(macsim({"level", "37"}).status, 0);
    auto helper = helperPid();
    ASSERT_TRUE(helper.has_value());
    std::ifstream pidFile(disk_.root() / ".macsim" / "daemon.pid");
    pid_t daemon = 0;
    ASSERT_TRUE(pidFile >> daemon);
    std::this_thread::sleep_for(1500ms);

    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    EXPECT_TRUE(eventually([&] { return !alive(daemon); }));
    EXPECT_TRUE(eventually([&] { return !alive(*helper); })) << "the helper outlived its launcher";

    ASSERT_EQ(macsim({"start", "--manual-time"}).status, 0);
    EXPECT_EQ(level(), 37);
    ASSERT_TRUE(eventually([&] {
        auto now = helperPid();
        return now && *now != *helper;
    }));
    EXPECT_EQ(run({client("Tidewarden", std::string(kTeam)).string(), "heartbeat"}).lines,
              (std::vector<std::string>{"reply heartbeat null", "done"}));
}

TEST_F(HelperDaemonTest, OnlyTheApplicationSignedByOurDeveloperIsAdmitted) {
    loadSignedHelper();
    struct Case {
        std::string name;
        fs::path program;
    };
    const std::vector<Case> refused = {
        {"unsigned", client("Unsigned", std::nullopt, false)},
        {"ad hoc", client("AdHoc", std::nullopt)},
        {"another team", client("Foreign", std::string("OTHERTEAM1"))},
    };
    for (const auto& c : refused) {
        auto out = run({c.program.string(), "inhibit:true"});
        ASSERT_FALSE(out.lines.empty()) << c.name;
        EXPECT_EQ(out.lines.front().rfind("error ", 0), 0u) << c.name << ": " << out.lines.front();
        EXPECT_FALSE(chargingInhibited()) << c.name;
    }
    auto out = run({client("Tidewarden", std::string(kTeam)).string(), "version", "inhibit:true"});
    ASSERT_GE(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].rfind("reply version 1.3.5 from ", 0), 0u) << out.lines[0];
    EXPECT_EQ(out.lines[1], "reply inhibit null");
}

TEST_F(HelperDaemonTest, SigtermRestoresAndExitsCleanly) {
    loadSignedHelper();
    auto app = startClient(client("Tidewarden", std::string(kTeam)),
                           {"inhibit:true", "sleep:true", "--hold"});
    ASSERT_TRUE(app->waitForLine("done"));
    ASSERT_TRUE(chargingInhibited());
    ASSERT_TRUE(status()["sleepDisabled"].get<bool>());

    auto pid = helperPid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    EXPECT_TRUE(eventually([&] {
        return job().find("\tlast exit = exited with status 0\n") != std::string::npos;
    })) << job();
    EXPECT_FALSE(chargingInhibited());
    EXPECT_FALSE(status()["sleepDisabled"].get<bool>());
    EXPECT_NE(helperLog().find("terminating; restoring anything Tidewarden changed"),
              std::string::npos);
}

TEST_F(HelperDaemonTest, SelfUpdateAnswersExitsAndTheNextQueryReachesTheNewBuild) {
    loadSignedHelper();
    auto next = signedHelper("next-build", "next build");
    auto bundled = platform::macPath(kBundledHelper);
    fs::create_directories(bundled.parent_path());
    fs::copy_file(next, bundled, fs::copy_options::overwrite_existing);
    auto cdhash = [](const platform::security::StaticCode& code) {
        return code.signingInformation().cdhash;
    };
    auto expected = cdhash(platform::security::StaticCode::createWithPath(next));

    auto app = startClient(client("Tidewarden", std::string(kTeam)),
                           {"version", "update:" + std::string(kBundledHelper)});
    auto first = app->readLine();
    ASSERT_TRUE(first.has_value());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*first, m, std::regex("^reply version 1\\.3\\.5 from ([0-9]+)$")))
        << *first;
    pid_t old = static_cast<pid_t>(std::stol(m[1]));
    EXPECT_EQ(app->readLine(), "reply update null");
    // The old helper restores, exits half a second of the Mac's time after its answer and is
    // started again. The Mac's time stands still here until it is moved on.
    EXPECT_FALSE(eventually([&] { return ::kill(old, 0) != 0; }, 400ms));
    ASSERT_EQ(macsim({"advance", "1"}).status, 0);
    ASSERT_TRUE(eventually([&] { return ::kill(old, 0) != 0; }));
    EXPECT_TRUE(eventually(
        [&] { return job().find("\tlast exit = exited with status 0\n") != std::string::npos; }));

    EXPECT_EQ(cdhash(platform::security::StaticCode::createWithPath(installed())), expected);
    EXPECT_FALSE(fs::exists(installed().string() + ".new"));
    auto again = run({client("Tidewarden2", std::string(kTeam)).string(), "version"});
    ASSERT_FALSE(again.lines.empty());
    ASSERT_TRUE(std::regex_search(again.lines.front(), m,
                                  std::regex("^reply version 1\\.3\\.5 from ([0-9]+)$")))
        << again.lines.front();
    pid_t renewed = static_cast<pid_t>(std::stol(m[1]));
    EXPECT_NE(renewed, old);
    EXPECT_EQ(cdhash(platform::security::Code::forProcess(renewed).staticCode()), expected);
}

// A helper without a developer signature has no team to pin the application to: it admits
// nobody, unless the installed requirement pins the application's code hash.
TEST_F(HelperDaemonTest, HelperWithoutATeamAdmitsOnlyAClientPinnedByItsCodeHash) {
    auto app = client("Tidewarden", std::string(kTeam));
    auto foreign = client("Foreign", std::string("OTHERTEAM1"));
    auto adhocHelper = disk_.scratch() / "adhoc-helper";
    fs::copy_file(binary("helper/app.tidewarden.helper"), adhocHelper,
                  fs::copy_options::overwrite_existing);
    load(adhocHelper);

    auto refusedFirst = run({app.string(), "heartbeat"});
    ASSERT_FALSE(refusedFirst.lines.empty());
    EXPECT_EQ(refusedFirst.lines.front().rfind("error ", 0), 0u) << refusedFirst.lines.front();
    EXPECT_NE(helperLog().find("no client will be admitted"), std::string::npos);

    // The install script's requirement for an application without a developer: its code hash.
    auto cdhash = *platform::security::StaticCode::createWithPath(app).signingInformation().cdhash;
    auto file = platform::macPath("/Library/Application Support/Tidewarden/client-requirement");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "identifier \"app.tidewarden.macos\" and cdhash H\"" << cdhash << "\"\n";
    fs::permissions(file, fs::perms(0644));
    // It is read when the helper starts.
    auto pid = helperPid();
    ASSERT_TRUE(pid.has_value());
    ASSERT_EQ(::kill(*pid, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] {
        auto now = helperPid();
        return now && *now != *pid;
    }));

    EXPECT_EQ(run({app.string(), "heartbeat"}).lines,
              (std::vector<std::string>{"reply heartbeat null", "done"}));
    auto refused = run({foreign.string(), "heartbeat"});
    ASSERT_FALSE(refused.lines.empty());
    EXPECT_EQ(refused.lines.front().rfind("error ", 0), 0u) << refused.lines.front();
}

}  // namespace
}  // namespace tw::helper
