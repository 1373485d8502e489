#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Tidewarden/model/system/ConflictDetection.hpp"
#include "platform/testing/FakeLibProc.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "support/OtherUsers.hpp"
#include "support/Subprocess.hpp"

namespace tw::model {
namespace {

namespace fs = std::filesystem;
using platform::apps::ActivationPolicy;
using platform::apps::FakeRunningApplications;
using platform::apps::RunningApplication;
using platform::proc::FakeLibProc;

const std::string kPrefix(competitorBundlePrefix);
const std::string kTool(competitorToolProcessName);

TEST(ConflictDetection, TheIdentifyingValuesHaveTheirFixedShapes) {
    EXPECT_EQ(competitorBundlePrefix.size(), 27u);
    EXPECT_EQ(competitorToolProcessName.size(), 4u);
    EXPECT_TRUE(competitorBundlePrefix.starts_with("org.example."));
}

TEST(ConflictDetection, CompetitorsAreListedOnceEachInAscendingOrder) {
    struct App {
        std::int32_t pid;
        std::optional<std::string> bundle;
        std::optional<std::string> name;
    };
    struct Case {
        std::string label;
        std::vector<App> apps;
        std::vector<std::string> processes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"nothing runs", {}, {"launchd", "Finder"}, {}},
        {"two instances of the application",
         {{10, kPrefix + "menu", "Rival"}, {11, kPrefix + "menu", "Rival"}},
         {},
         {"Rival"}},
        {"no localized name",
         {{10, kPrefix + "menu", std::nullopt}},
         {},
         {std::string(competitorDisplayName)}},
        {"only the tool", {}, {"launchd", kTool}, {kTool}},
        {"both, sorted", {{10, kPrefix + "menu", "zz Rival"}}, {kTool}, {"exlm", "zz Rival"}},
        {"both, sorted with capitals first",
         {{10, kPrefix + "menu", "Rival"}},
         {kTool, kTool},
         {"Rival", "exlm"}},
        {"names that only begin with the tool's name", {}, {kTool + "d", kTool + " ", "ex"}, {}},
        {"identifiers that do not begin with the prefix",
         {{10, kPrefix.substr(0, 26), "A"}, {11, "com." + kPrefix, "B"}, {12, std::nullopt, "C"}},
         {},
         {}},
        {"the bare prefix is a match", {{10, kPrefix, "Bare"}}, {}, {"Bare"}},
    };
    for (const auto& c : cases) {
        FakeRunningApplications apps;
        FakeLibProc processes;
        for (const auto& a : c.apps) {
            apps.add(RunningApplication{a.pid, a.bundle, a.name, ActivationPolicy::prohibited});
            processes.set(a.pid, {"app"});  // an application is a process of this user's too
        }
        std::int32_t pid = 100;
        for (const auto& name : c.processes) processes.set(pid++, {name});
        EXPECT_EQ(detectConflicts(apps, processes), c.expected) << c.label;
    }
}

// Any user can start a program under the tool's name, or run an application whose identifier
// begins with the prefix: only the Mac's root's and this user's count, by both their real and
// their effective user.
TEST(ConflictDetection, OnlyTheMacsRootsAndThisUsersProcessesCount) {
    constexpr std::uint32_t kRoot = 501, kUser = 4242, kOther = 777;
    const ConflictOwners owners{kRoot, kUser};
    using Users = std::optional<platform::proc::files::ProcessUsers>;
    struct Case {
        std::string label;
        Users users;
        bool counts;
    };
    const std::vector<Case> cases = {
        {"this user's", Users({kUser, kUser}), true},
        {"the Mac's root's", Users({kRoot, kRoot}), true},
        {"root's program started by this user (set-user-id)", Users({kUser, kRoot}), true},
        {"another user's", Users({kOther, kOther}), false},
        {"root's set-user-id program started by another user", Users({kOther, kRoot}), false},
        {"another user's set-user-id program started by this user", Users({kUser, kOther}), false},
        {"users that cannot be read", std::nullopt, false},
    };
    for (const auto& c : cases) {
        FakeLibProc processes;
        processes.set(100, {.name = kTool, .users = c.users});
        processes.set(101, {.name = "rival-menu", .users = c.users});
        FakeRunningApplications apps;
        apps.add(RunningApplication{101, kPrefix + "menu", "Rival", ActivationPolicy::regular});
        const std::vector<std::string> expected =
            c.counts ? std::vector<std::string>{"Rival", kTool} : std::vector<std::string>{};
        EXPECT_EQ(detectConflicts(apps, processes, owners), expected) << c.label;
        EXPECT_EQ(runningProcessNames(processes, owners).count(kTool), c.counts ? 1u : 0u)
            << c.label;
    }
}

TEST(RunningProcessNames, TakesEveryReadableNameOfTheListing) {
    FakeLibProc processes;
    processes.set(1, {"launchd"});
    processes.set(0, {"kernel_task"});  // not a process the user can ask about
    processes.set(-3, {"odd"});
    processes.listGhost(77);                        // gone before its name was read
    processes.set(5, {std::string("caf\xc3", 4)});  // cut inside a character
    processes.set(6, {std::string("a\0b", 3)});     // the name ends at its first zero byte
    processes.set(7, {std::string(300, 'x')});      // longer than the buffer
    processes.set(8, {""});
    EXPECT_EQ(runningProcessNames(processes),
              (std::set<std::string>{"launchd", "caf\ufffd", "a", std::string(256, 'x')}));

    // Processes started between counting and listing still count, up to the slack.
    FakeLibProc growing;
    for (std::int32_t pid = 1; pid <= 40; ++pid) growing.set(pid, {"p" + std::to_string(pid)});
    growing.setCountHint(10);
    EXPECT_EQ(runningProcessNames(growing).size(), 40u);
    growing.setCountHint(0);
    EXPECT_TRUE(runningProcessNames(growing).empty());
}

// On this machine: a process under the tool's name, and an application of the competitor, found
// through a desktop entry whose id carries the prefix.
class ConflictsOnThisMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/tw-conflicts-XXXXXX";
        root_ = ::mkdtemp(pattern);
        if (const char* data = std::getenv("XDG_DATA_HOME")) previousDataHome_ = data;
        ::setenv("XDG_DATA_HOME", (root_ / "share").c_str(), 1);
        fs::create_directories(root_ / "share/applications");
        fs::create_directories(root_ / "bin");
    }
    void TearDown() override {
        if (previousDataHome_) {
            ::setenv("XDG_DATA_HOME", previousDataHome_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A copy of `sleep` under another name, so the process carries that name.
    fs::path program(const std::string& name) {
        const fs::path sleepProgram =
            fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
        const fs::path copy = root_ / "bin" / name;
        fs::copy_file(sleepProgram, copy);
        fs::permissions(copy, fs::perms::owner_all);
        return copy;
    }

    // Waits until the child runs the copied program (it starts as a copy of the test).
    static bool runs(pid_t pid, const fs::path& file) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == file) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    fs::path root_;
    std::optional<std::string> previousDataHome_;
};

TEST_F(ConflictsOnThisMachine, TheToolAndTheApplicationAreEachFoundOnce) {
    std::ofstream(root_ / "share/applications" / (kPrefix + "Menu.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Rival Charge Menu\nExec=rival-charge-menu "
           "--tray\n";
    const auto tool = program(kTool);
    const auto app = program("rival-charge-menu");
    testing::Subprocess toolProcess({tool.string(), "30"});
    testing::Subprocess firstWindow({app.string(), "30"});
    testing::Subprocess secondWindow({app.string(), "30"});
    ASSERT_TRUE(runs(toolProcess.pid(), tool));
    ASSERT_TRUE(runs(firstWindow.pid(), app));
    ASSERT_TRUE(runs(secondWindow.pid(), app));
    // A look at the processes reads what one runs once it has lived its first second.
    std::this_thread::sleep_for(
        std::chrono::duration<double>(platform::proc::ProcessTable::kFirstReadSeconds));

    EXPECT_EQ(runningProcessNames(platform::proc::systemLibProc()).count(kTool), 1u);
    platform::apps::DesktopRunningApplications applications;
    EXPECT_EQ(detectConflicts(applications, platform::proc::systemLibProc()),
              (std::vector<std::string>{"Rival Charge Menu", kTool}));
    // One look at the applications' own process table finds both as well.
    EXPECT_EQ(detectConflicts(applications),
              (std::vector<std::string>{"Rival Charge Menu", kTool}));
}

// As root, the attack itself: another user runs a copy of `sleep` under the tool's name, the
// competitor's application, and root's own set-user-id copy of the tool; none of them counts,
// while the same tool started by this user does.
TEST_F(ConflictsOnThisMachine, AnotherUsersProcessesUnderTheirNamesDoNotCount) {
    if (auto why = testing::whyNoOtherUsers()) GTEST_SKIP() << *why;
    std::ofstream(root_ / "share/applications" / (kPrefix + "Menu.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Rival Charge Menu\nExec=rival-charge-menu\n";
    const auto tool = program(kTool);
    const auto app = program("rival-charge-menu");
    fs::create_directories(root_ / "setuid");
    const fs::path rootsTool = root_ / "setuid" / kTool;
    fs::copy_file(tool, rootsTool);
    const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    for (const auto& path : {root_, root_ / "bin", root_ / "setuid", tool, app})
        fs::permissions(path, everyone);
    fs::permissions(rootsTool, everyone | fs::perms::set_uid);

    auto started = [&](const fs::path& program) {
        return std::make_unique<testing::Subprocess>(
            testing::asOtherUser(4242, {program.string(), "30"}));
    };
    auto otherTool = started(tool);
    auto otherApp = started(app);
    auto borrowed = started(rootsTool);
    ASSERT_TRUE(runs(otherTool->pid(), tool));
    ASSERT_TRUE(runs(otherApp->pid(), app));
    ASSERT_TRUE(runs(borrowed->pid(), rootsTool));
    std::this_thread::sleep_for(
        std::chrono::duration<double>(platform::proc::ProcessTable::kFirstReadSeconds));

    // A process folder of these processes alone: tests running beside this one may run the tool
    // as this user.
    const fs::path proc = root_ / "proc";
    fs::create_directories(proc);
    auto show = [&](pid_t pid) {
        fs::create_directory_symlink("/proc/" + std::to_string(pid), proc / std::to_string(pid));
    };
    for (pid_t pid : {otherTool->pid(), otherApp->pid(), borrowed->pid()}) show(pid);
    platform::apps::DesktopRunningApplications applications(proc.string());
    platform::proc::ProcFsLibProc processes(proc.string());
    EXPECT_TRUE(detectConflicts(applications).empty());
    EXPECT_TRUE(detectConflicts(applications, processes).empty());
    EXPECT_EQ(runningProcessNames(processes).count(kTool), 0u);

    // This user's tool counts, at once even in its first second.
    testing::Subprocess ownTool({tool.string(), "30"});
    ASSERT_TRUE(runs(ownTool.pid(), tool));
    show(ownTool.pid());
    EXPECT_EQ(detectConflicts(applications), std::vector<std::string>{kTool});
}

}  // namespace
}  // namespace tw::model
