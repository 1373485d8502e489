// The helper as a real Mac runs it, as root (the Mac's root is uid 0), and a client signed as
// the application that is admitted and then runs code that is not its own or root's: it loads a
// library of another user, writes to a private copy of a root library's code and leaves it
// executable, or has a debugger attached. Its next call is not carried out and no switch of the
// Mac changes. Such a client runs as root, as the helper does, and is not started sealed: each of
// its messages is looked at whole. Only root can lay out such a Mac; elsewhere the tests say so
// and skip.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "macsim/launchd/LaunchdModule.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/mac/MacNames.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/security/StaticCode.hpp"
#include "platform/xpc/RepeatedRefusals.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "shared/HelperConstants.hpp"
#include "support/OtherUsers.hpp"
#include "support/SignedMac.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::helper {
namespace {

namespace fs = std::filesystem;
namespace HC = shared::HelperConstants;
using namespace std::chrono_literals;
using tw::testing::SignedMac;
using tw::testing::Subprocess;

constexpr std::string_view kTeam = "TEAM123456";
constexpr std::string_view kPlist = "/Library/LaunchDaemons/app.tidewarden.helper.plist";
constexpr uid_t kNobody = 65534;

fs::path binary(const std::string& relative) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / relative;
}

struct Output {
    int status = -1;
    std::vector<std::string> lines;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

class CodeAfterAdmissionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "a Mac whose root is uid 0, with its helper running as root, can "
                            "only be laid out by root";
        }
        ASSERT_EQ(
            macsim({"init", "--profile", "apple-silicon", "--root-uid", "0", "--force"}).status, 0);
        ASSERT_EQ(macsim({"start", "--manual-time"}).status, 0);
        running_ = true;
        installHelper();
        auto loaded = launchctl({"bootstrap", "system", std::string(kPlist)});
        ASSERT_EQ(loaded.status, 0) << joined(loaded.lines);
    }

    void TearDown() override {
        if (running_) macsim({"stop"});
    }

    std::map<std::string, std::string> environment() { return disk_.environment(); }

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
    Output launchctl(std::vector<std::string> args) {
        args.insert(args.begin(), platform::macPath(platform::mac::names::launchctlPath).string());
        return run(args);
    }
    nlohmann::json switches() {
        auto out = macsim({"status", "--json"});
        auto status = nlohmann::json::parse(joined(out.lines));
        return {{"chargingInhibited", status["switches"]["chargingInhibited"]},
                {"adapterEnabled", status["power"]["adapterEnabled"]}};
    }
    std::string helperLog() {
        std::ifstream in(platform::macPath("/Library/Logs/TidewardenHelper.log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The built helper, signed by our developer, installed where launchd runs it.
    void installHelper() {
        auto copy = disk_.scratch() / "helper";
        fs::copy_file(binary("helper/app.tidewarden.helper"), copy);
        platform::security::removeSignature(copy);
        platform::security::signFile(copy, std::string(HC::machServiceName),
                                     &disk_.developer(std::string(kTeam)));
        auto installed = platform::macPath(HC::helperPath);
        fs::create_directories(installed.parent_path());
        fs::copy_file(copy, installed, fs::copy_options::overwrite_existing);
        fs::permissions(installed, fs::perms(0544));
        std::ofstream(platform::macPath(kPlist))
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "  <key>Label</key><string>app.tidewarden.helper</string>\n"
               "  <key>Program</key>"
               "<string>/Library/PrivilegedHelperTools/app.tidewarden.helper</string>\n"
               "  <key>MachServices</key><dict><key>app.tidewarden.helper</key><true/></dict>\n"
               "  <key>RunAtLoad</key><true/>\n"
               "  <key>KeepAlive</key><true/>\n"
               "  <key>StandardErrorPath</key>"
               "<string>/Library/Logs/TidewardenHelper.log</string>\n"
               "</dict>\n</plist>\n";
        fs::permissions(platform::macPath(kPlist), fs::perms(0644));
    }

    fs::path client() {
        return disk_.signedCopy(
            tw::testing::testProgram("tw_test_helper_client"), "Tidewarden",
            {std::string(HC::appBundleIdentifier), std::string(kTeam), true, true});
    }

    // A copy of the test library, of `owner`'s, in a folder of root's.
    fs::path library(const std::string& name, uid_t owner) {
        auto copy = disk_.scratch() / name;
        fs::copy_file(tw::testing::testProgram("libtw_test_injected.so"), copy,
                      fs::copy_options::overwrite_existing);
        EXPECT_EQ(::chown(copy.c_str(), owner, owner), 0);
        fs::permissions(copy, fs::perms(0755));
        return copy;
    }

    SignedMac disk_;
    bool running_ = false;
};

// Each client is admitted (its heartbeat answered), does something to itself, and asks for the
// adapter to be switched off: that call ends in an error, and the switches stay as they were.
TEST_F(CodeAfterAdmissionTest, AClientRunningForeignCodeAfterItsAdmissionChangesNoSwitch) {
    const auto program = client();
    const auto roots = library("libroots.so", 0);
    struct Case {
        std::string name;
        std::vector<std::string> argv;
    };
    const std::vector<Case> cases{
        {"a library of another user",
         {"heartbeat", "load:" + library("libnobody.so", kNobody).string()}},
        {"a private copy of a root library written and made executable",
         {"heartbeat", "write-fresh:" + roots.string()}},
        {"root library code written and made executable again",
         {"--map", roots.string(), "heartbeat", "write:reprotect"}},
        {"root library code written through the memory file",
         {"--map", roots.string(), "heartbeat", "write:memory-file"}},
        {"a debugger attached", {"heartbeat", "traced"}},
    };
    const auto before = switches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        argv.push_back("adapter:true");
        auto out = run(argv);
        EXPECT_EQ(out.status, 0) << joined(out.lines);
        ASSERT_EQ(out.lines.size(), 3u) << joined(out.lines);
        EXPECT_EQ(out.lines[0], "reply heartbeat null");
        EXPECT_TRUE(out.lines[1].starts_with("error ")) << out.lines[1];
        EXPECT_EQ(out.lines[2], "done");
        EXPECT_EQ(switches(), before);
    }
    EXPECT_NE(helperLog().find("that it changed in its own memory"), std::string::npos)
        << helperLog();
}

// Started under a debugger (which a tracer could have used to change its memory before it
// connects), the client is not admitted at all.
TEST_F(CodeAfterAdmissionTest, AClientStartedUnderADebuggerChangesNoSwitch) {
    const auto before = switches();
    auto out = run({tw::testing::testProgram("tw_test_intruder").string(), "trace",
                    client().string(), "adapter:true"});
    ASSERT_EQ(out.lines.size(), 2u) << joined(out.lines);
    EXPECT_TRUE(out.lines[0].starts_with("error ")) << out.lines[0];
    EXPECT_EQ(out.lines[1], "done");
    EXPECT_EQ(switches(), before);
}

// The layout of a Mac: the client runs as an ordinary user, and its executable is root's and
// set-group-ID to a group that owns nothing, as the installation lays it out. The kernel starts it
// sealed: the helper admits it and nothing of its user gets into it; a start that is not sealed
// is refused with a sentence the client is told.
class SealedClientTest : public CodeAfterAdmissionTest {
  protected:
    static constexpr uid_t kUser = 4242;
    static constexpr gid_t kNoGroup = 65534;

    void SetUp() override {
        CodeAfterAdmissionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (auto why = tw::testing::whyNoOtherUsers()) GTEST_SKIP() << *why;
        // The user may reach the programs, but change none of the folders on the way.
        ASSERT_EQ(::chmod(disk_.scratch().parent_path().c_str(), 0755), 0);
        const auto program = client();
        // A copy of the user's own, in a folder of theirs.
        const auto folder = disk_.scratch() / "user";
        fs::create_directories(folder);
        userCopy_ = folder / "Tidewarden";
        fs::copy_file(program, userCopy_);
        for (const auto& p : {folder, userCopy_}) ASSERT_EQ(::chown(p.c_str(), kUser, kUser), 0);
        sealed_ = program;
        ASSERT_EQ(::chown(sealed_.c_str(), 0, kNoGroup), 0);
        ASSERT_EQ(::chmod(sealed_.c_str(), 02755), 0);
    }

    // `program` signed as the application and installed as the application is: root's and
    // set-group-ID to a group that owns nothing.
    fs::path sealedCopy(const fs::path& program, const std::string& name) {
        const auto copy = disk_.signedCopy(
            program, name, {std::string(HC::appBundleIdentifier), std::string(kTeam), true, true});
        EXPECT_EQ(::chown(copy.c_str(), 0, kNoGroup), 0);
        EXPECT_EQ(::chmod(copy.c_str(), 02755), 0);
        return copy;
    }

    static std::vector<std::string> asUser(std::vector<std::string> argv,
                                           bool noNewPrivileges = false) {
        return tw::testing::asOtherUser(kUser, argv,
                                        noNewPrivileges ? std::vector<std::string>{"--no-new-privs"}
                                                        : std::vector<std::string>{});
    }

    fs::path sealed_;
    fs::path userCopy_;
};

// A library the user asks the loader to add is not loaded, and the client is admitted.
TEST_F(SealedClientTest, ASealedClientIsAdmittedWithoutTheLibraryItsUserPreloads) {
    const auto preloaded = library("libpreloaded.so", kUser);
    auto out = run(asUser({"/usr/bin/env", "LD_PRELOAD=" + preloaded.string(), sealed_.string(),
                           "mapped:libpreloaded", "heartbeat"}));
    EXPECT_EQ(out.status, 0) << joined(out.lines);
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{"mapped libpreloaded no", "reply heartbeat null", "done"}))
        << helperLog();
}

TEST_F(SealedClientTest, AClientNotStartedSealedIsRefusedAndChangesNoSwitch) {
    struct Case {
        std::string name;
        std::vector<std::string> argv;
    };
    const std::string intruder = tw::testing::testProgram("tw_test_intruder").string();
    const std::vector<Case> cases{
        {"the user's own copy", asUser({userCopy_.string(), "adapter:true"})},
        {"no new privileges allowed", asUser({sealed_.string(), "adapter:true"}, true)},
        {"started under a tracer", asUser({intruder, "trace", sealed_.string(), "adapter:true"})},
    };
    const auto before = switches();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = run(c.argv);
        ASSERT_EQ(out.lines.size(), 2u) << joined(out.lines);
        EXPECT_TRUE(out.lines[0].starts_with("error ")) << out.lines[0];
        EXPECT_NE(out.lines[0].find("this program was not started sealed: "), std::string::npos)
            << out.lines[0];
        EXPECT_EQ(out.lines[1], "done");
        EXPECT_EQ(switches(), before);
    }
    EXPECT_NE(helperLog().find("was not started sealed"), std::string::npos) << helperLog();
}

// Another process of the same user tries to open the client's memory from the moment the client
// runs its program until well after it was admitted.
TEST_F(SealedClientTest, NoProcessOfItsUserOpensTheMemoryOfASealedClient) {
    auto out = run(asUser({tw::testing::testProgram("tw_test_intruder").string(), "watch-exec",
                           sealed_.string(), "heartbeat", "--hold"}));
    const auto has = [&](const std::string& line) {
        return std::find(out.lines.begin(), out.lines.end(), line) != out.lines.end();
    };
    EXPECT_TRUE(has("reply heartbeat null")) << joined(out.lines);
    EXPECT_TRUE(has("memory closed")) << joined(out.lines);
}

// An admitted client of an ordinary user, started sealed, that sends a frame a byte at a time is
// dropped once the frame has not come whole within a few seconds: its call is never carried out,
// and no switch of the Mac changes.
TEST_F(SealedClientTest, AFrameTrickledByteByByteIsDroppedAndChangesNoSwitch) {
    const auto intruder = sealedCopy(tw::testing::testProgram("tw_test_intruder"), "Trickler");
    const auto before = switches();
    auto out =
        run(asUser({intruder.string(), "call-trickle", std::string(HC::machServiceName), "150"}));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"answered", "closed"})) << joined(out.lines);
    EXPECT_EQ(switches(), before);
    EXPECT_NE(helperLog().find("did not arrive whole within"), std::string::npos) << helperLog();
}

// Right after the helper starts again, while 200 processes of another user knock back to back,
// each with an executable that looks new at every knock, the application (started sealed by its
// ordinary user) is admitted within a second: the other user's clients are checked one at a time,
// and once their checks have used up that user's share they are refused without a check. The
// helper's log says the other user's refusals a few times, not once for each process.
TEST_F(SealedClientTest, TheApplicationIsAdmittedRightAfterARestartWhileAnotherUserKnocks) {
    const auto folder = disk_.scratch() / "another-users";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    fs::permissions(folder, fs::perms(0755));
    std::vector<fs::path> copies;
    for (int i = 0; i < 200; ++i) {
        auto copy = folder / ("knocker-" + std::to_string(i));
        fs::copy_file(tw::testing::testProgram("tw_test_intruder"), copy);
        ASSERT_EQ(::chown(copy.c_str(), kNobody, kNobody), 0);
        fs::permissions(copy, fs::perms(0755));
        copies.push_back(copy);
    }
    tw::testing::openToOtherUsers(folder);
    tw::testing::openToOtherUsers(platform::macPath(platform::xpc::domainDirectory(true, 0)));
    auto loaded = launchctl({"bootout", "system/app.tidewarden.helper"});
    ASSERT_EQ(loaded.status, 0) << joined(loaded.lines);
    // Only the other user's clients are refused.
    const auto refusals = [&] {
        const std::string log = helperLog();
        const std::string mark = "refused a connection to ";
        std::size_t lines = 0;
        for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            ++lines;
        return lines;
    };
    const std::size_t loggedBefore = refusals();
    std::vector<std::unique_ptr<Subprocess>> knockers;
    for (const auto& copy : copies) {
        knockers.push_back(std::make_unique<Subprocess>(
            tw::testing::asOtherUser(
                kNobody, {copy.string(), "knock", std::string(HC::machServiceName), "12", "0"}),
            environment()));
    }
    // The knockers find no helper for a moment, then the one that starts again.
    std::this_thread::sleep_for(1s);
    loaded = launchctl({"bootstrap", "system", std::string(kPlist)});
    ASSERT_EQ(loaded.status, 0) << joined(loaded.lines);
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    auto out = run(asUser({sealed_.string(), "heartbeat"}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(out.lines, (std::vector<std::string>{"reply heartbeat null", "done"}))
        << joined(out.lines);
    EXPECT_LT(took, 1s) << "admitted after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    int knocks = 0;
    for (auto& k : knockers) {
        if (auto line = k->readLine(30s)) knocks += std::atoi(line->c_str());
        k->wait(30s);
    }
    // They did knock, and were answered (refused) all along.
    EXPECT_GT(knocks, 200);
    // Within the minute, a line for each kind of refusal at most, whichever process it was.
    const std::size_t logged = refusals() - loggedBefore;
    EXPECT_GE(logged, 1u) << helperLog();
    EXPECT_LE(logged, platform::xpc::RepeatedRefusals::kKindsPerUser + 1) << helperLog();
}

}  // namespace
}  // namespace tw::helper
