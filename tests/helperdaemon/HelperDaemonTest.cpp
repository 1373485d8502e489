// The helper daemon as a program on a running simulated Mac, driven by a client program signed
// as the application.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/security/StaticCode.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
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
constexpr std::string_view kBundledHelper =
    "/Applications/Tidewarden.app/Contents/Library/LaunchServices/app.tidewarden.helper";

// The environment variable wins over the folder compiled in, and an empty value counts as unset.
fs::path binary(const std::string& relative) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / relative;
}

// Waits for something another process brings about.
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 15s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // The predicate is tried before the clock is looked at, so it runs at least once even with
        // a timeout of zero. Between tries the thread sleeps 20 ms.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct Output {
    // Stays -1 when the program was killed by a signal or did not end in time, so it cannot be
    // mistaken for an exit code.
    int status = -1;
    std::vector<std::string> lines;
};

// Gives each test its own running Mac with a signed helper installed but not yet started; tests
// call startHelper() themselves. The helper, the clients and macsim are real processes that share
// the environment of disk_.
class HelperDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user running the test is made the Mac's root, so files the test installs belong to
        // the owner the helper expects and no extra rights are needed.
        ASSERT_EQ(macsim({"init", "--profile", "apple-silicon", "--root-uid", std::to_string(::geteuid()), "--force"})
                      .status,
                  0);
        ASSERT_EQ(macsim({"start", "--manual-time"}).status, 0);
        // Set only after a successful start. TearDown also runs when an assertion above has ended
        // SetUp early, and then there is no Mac to stop.
        running_ = true;
        install(signedHelper("app.tidewarden.helper", ""));
    }

    void TearDown() override {
        // The helper goes before the Mac it talks to is stopped.
        helper_.reset();
        if (running_) macsim({"stop"});
    }

    Output run(std::vector<std::string> argv) {
        Subprocess process(std::move(argv), disk_.environment());
        Output out;
        while (auto line = process.readLine(30s)) out.lines.push_back(*line);
        // The output is read to its end before waiting, because a child blocked on a full pipe
        // would never exit.
        auto status = process.wait(30s);
        out.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return out;
    }
    Output macsim(std::vector<std::string> args) {
        std::vector<std::string> argv = {binary("macsim/macsim").string(), "ctl", "--root", disk_.root().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }
    // Asks a new macsim process each time, so every getter below sees the state of that moment.
    // Two getters in one condition are two separate snapshots.
    nlohmann::json status() {
        auto out = macsim({"status", "--json"});
        std::string text;
        for (auto& l : out.lines) text += l + "\n";
        return nlohmann::json::parse(text);
    }
    bool charging() { return status()["battery"]["charging"].get<bool>(); }
    bool adapterEnabled() { return status()["power"]["adapterEnabled"].get<bool>(); }
    // The switch the helper sets, as opposed to charging(), which tells what the battery does as a
    // result.
    bool chargingInhibited() { return status()["switches"]["chargingInhibited"].get<bool>(); }
    int level() { return status()["battery"]["percent"].get<int>(); }

    // A copy of the built helper signed by our developer; `extra` makes it another build.
    fs::path signedHelper(const std::string& name, const std::string& extra) {
        auto copy = disk_.scratch() / name;
        fs::copy_file(binary("helper/app.tidewarden.helper"), copy, fs::copy_options::overwrite_existing);
        // The order matters: the old signature goes first, then the extra bytes are added, and
        // signing comes last so that it covers them.
        platform::security::removeSignature(copy);
        if (!extra.empty()) std::ofstream(copy, std::ios::app | std::ios::binary) << extra;
        platform::security::signFile(copy, std::string(HC::machServiceName), &disk_.developer(std::string(kTeam)));
        return copy;
    }
    fs::path installed() { return platform::macPath(HC::helperPath); }
    void install(const fs::path& program) {
        fs::create_directories(installed().parent_path());
        fs::copy_file(program, installed(), fs::copy_options::overwrite_existing);
        fs::permissions(installed(), fs::perms(0544));
    }

    fs::path socket() {
        return platform::xpc::serviceSocketPath(HC::machServiceName, true, platform::macRootUid());
    }
    // Starts the installed helper as the service launcher would and waits until it serves.
    void startHelper() {
        // A socket left by an earlier helper would end the wait below at once, before the new one
        // serves.
        fs::remove(socket());
        helper_.emplace(std::vector<std::string>{installed().string()}, disk_.environment());
        ASSERT_TRUE(eventually([&] { return fs::exists(socket()); }));
    }

    // Without a team but with `sign` set the copy is signed ad hoc; with `sign` false it carries
    // no signature.
    fs::path client(const std::string& name, std::optional<std::string> team, bool sign = true) {
        return disk_.signedCopy(tw::testing::testProgram("tw_test_helper_client"), name,
                                {std::string(HC::appBundleIdentifier), std::move(team), true, sign});
    }
    std::unique_ptr<Subprocess> startClient(const fs::path& program, std::vector<std::string> calls) {
        // The program's own path becomes argv[0]; the calls follow in the order given.
        calls.insert(calls.begin(), program.string());
        return std::make_unique<Subprocess>(std::move(calls), disk_.environment());
    }

    SignedMac disk_;
    bool running_ = false;
    // Declared after disk_, so it is destroyed first and the helper never outlives the disk it
    // runs from.
    std::optional<Subprocess> helper_;
};

TEST_F(HelperDaemonTest, SignedClientPausesAndDischargesAndTheHelperRestoresWhenItGoes) {
    startHelper();
    ASSERT_TRUE(charging());
    // With --hold the client stays connected after printing "done". Without it the helper would
    // restore everything before the checks below.
    auto app = startClient(client("Tidewarden", std::string(kTeam)), {"inhibit:true", "adapter:true", "--hold"});
    EXPECT_EQ(app->readLine(), "reply inhibit null");
    EXPECT_EQ(app->readLine(), "reply adapter null");
    ASSERT_EQ(app->readLine(), "done");

    // The battery stops charging, and with the adapter off it powers the Mac.
    EXPECT_FALSE(charging());
    EXPECT_FALSE(adapterEnabled());
    int before = level();
    ASSERT_EQ(macsim({"advance", "1800"}).status, 0);
    // level() is a whole percentage, so the time advanced has to be long enough to cost at least
    // one point.
    EXPECT_LT(level(), before);

    // The application goes away: everything the helper changed is put back.
    app->signal(SIGTERM);
    ASSERT_TRUE(app->wait().has_value());
    // The client's exit is seen here before the helper has necessarily noticed it, so the
    // restoring has to be waited for.
    EXPECT_TRUE(eventually([&] { return adapterEnabled() && !chargingInhibited(); }));
    EXPECT_TRUE(charging());
}

TEST_F(HelperDaemonTest, OnlyTheApplicationSignedByOurDeveloperIsAdmitted) {
    startHelper();
    struct Case {
        std::string name;
        fs::path program;
    };
    // The same client program under the same bundle identifier each time; the signature is the
    // only thing that varies.
    const std::vector<Case> refused = {
        {"unsigned", client("Unsigned", std::nullopt, false)},
        {"ad hoc", client("AdHoc", std::nullopt)},
        {"another team", client("Foreign", std::string("OTHERTEAM1"))},
    };
    for (const auto& c : refused) {
        auto out = run({c.program.string(), "inhibit:true"});
        ASSERT_FALSE(out.lines.empty()) << c.name;
        // rfind with position 0 tests for a prefix without searching the rest of the line.
        EXPECT_EQ(out.lines.front().rfind("error ", 0), 0u) << c.name << ": " << out.lines.front();
        EXPECT_FALSE(chargingInhibited()) << c.name;
    }
    auto out = run({client("Tidewarden", std::string(kTeam)).string(), "version", "inhibit:true"});
    ASSERT_GE(out.lines.size(), 2u);
    EXPECT_EQ(out.lines[0].rfind("reply version 1.3.5 from ", 0), 0u) << out.lines[0];
    EXPECT_EQ(out.lines[1], "reply inhibit null");
}

TEST_F(HelperDaemonTest, SigtermRestoresAndExitsCleanly) {
    startHelper();
    auto app = startClient(client("Tidewarden", std::string(kTeam)), {"inhibit:true", "sleep:true", "--hold"});
    ASSERT_TRUE(app->waitForLine("done"));
    ASSERT_TRUE(chargingInhibited());
    ASSERT_TRUE(status()["sleepDisabled"].get<bool>());

    // The client still holds its connection, so what is restored now comes from the signal and not
    // from a client leaving.
    helper_->signal(SIGTERM);
    auto exit = helper_->wait(15s);
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(WIFEXITED(*exit));
    EXPECT_EQ(WEXITSTATUS(*exit), 0);
    // No waiting here: the helper has exited, so whatever it had to restore must already be done.
    EXPECT_FALSE(chargingInhibited());
    EXPECT_FALSE(status()["sleepDisabled"].get<bool>());
}

TEST_F(HelperDaemonTest, SelfUpdateSwapsInTheNewBuildRepliesAndExitsHalfASecondLater) {
    startHelper();
    // The extra bytes give this build another cdhash. With identical builds the comparison at the
    // end would pass even if nothing had been swapped.
    auto next = signedHelper("next-build", "next build");
    auto bundled = platform::macPath(kBundledHelper);
    fs::create_directories(bundled.parent_path());
    fs::copy_file(next, bundled, fs::copy_options::overwrite_existing);

    auto app = startClient(client("Tidewarden", std::string(kTeam)), {"update:" + std::string(kBundledHelper)});
    EXPECT_EQ(app->readLine(), "reply update null");
    auto replied = std::chrono::steady_clock::now();
    auto exit = helper_->wait(15s);
    auto exited = std::chrono::steady_clock::now();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0);
    // Real time, not the Mac's manual clock. The reply is stamped only after it has passed through
    // the client and its pipe, which shortens the measured gap, so the bound lies below the full
    // 500 ms.
    EXPECT_GE(exited - replied, 350ms);

    auto cdhash = [](const fs::path& p) {
        return platform::security::StaticCode::createWithPath(p).signingInformation().cdhash;
    };
    EXPECT_EQ(cdhash(installed()), cdhash(next));
    EXPECT_FALSE(fs::exists(installed().string() + ".new"));
}

}  // namespace
}  // namespace tw::helper
