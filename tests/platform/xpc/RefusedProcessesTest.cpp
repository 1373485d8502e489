#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/xpc/RefusedProcesses.hpp"

namespace tw::platform::xpc {
namespace {

using namespace std::chrono_literals;
using TimePoint = RefusedProcesses::TimePoint;

const TimePoint kStart{1h};
const ProcessRun kRun{501, 4242, 123456, 8, 77};

TEST(RefusedProcessesTest, ARefusalIsFoundForTheSameRunOfTheSameProcessOnly) {
    RefusedProcesses refused;
    refused.remember(kRun, {"it is traced", "it is being traced by process 9"}, kStart);
    auto found = refused.find(kRun, kStart + 1s);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->reason, "it is traced");
    EXPECT_EQ(found->toldPeer, "it is being traced by process 9");

    struct Case {
        std::string name;
        ProcessRun run;
    };
    auto changed = [](auto change) {
        ProcessRun run = kRun;
        change(run);
        return run;
    };
    const std::vector<Case> others{
        {"another user", changed([](ProcessRun& r) { r.user = 502; })},
        {"another process with its id", changed([](ProcessRun& r) { r.startTime += 1; })},
        {"another id", changed([](ProcessRun& r) { r.pid += 1; })},
        {"another program run since", changed([](ProcessRun& r) { r.inode += 1; })},
        {"a program on another device", changed([](ProcessRun& r) { r.device += 1; })},
    };
    for (const auto& c : others) EXPECT_FALSE(refused.find(c.run, kStart + 1s)) << c.name;

    // Remembered for a while only: what it was refused for may change.
    EXPECT_FALSE(refused.find(kRun, kStart + RefusedProcesses::kRememberedFor));
}

TEST(RefusedProcessesTest, OneUsersProcessesPushOutOnlyTheirOwnRefusals) {
    RefusedProcesses refused;
    ProcessRun other = kRun;
    other.user = 502;
    refused.remember(other, {"a", ""}, kStart);
    refused.remember(kRun, {"b", ""}, kStart);
    for (pid_t pid = 1; pid <= static_cast<pid_t>(RefusedProcesses::kRememberedPerUser); ++pid) {
        ProcessRun run = kRun;
        run.pid = 10000 + pid;
        refused.remember(run, {"c", ""}, kStart + 1s);
    }
    EXPECT_FALSE(refused.find(kRun, kStart + 2s));
    EXPECT_TRUE(refused.find(other, kStart + 2s));
}

// The run of a process as the kernel has it: the same while it runs, another once it runs another
// program.
TEST(RefusedProcessesTest, AProcessThatRunsAnotherProgramIsAnotherRun) {
    const PeerCredentials self{::getpid(), ::getuid(), ::getgid()};
    const auto before = ProcessRun::of(self);
    ASSERT_TRUE(before);
    EXPECT_EQ(ProcessRun::of(self), before);
    EXPECT_EQ(before->user, ::getuid());

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char c = 0;
        (void)::write(ready[1], "r", 1);
        (void)::read(go[0], &c, 1);
        ::dup2(go[0], 0);
        ::dup2(ready[1], 1);
        // Says so once it runs the shell, then waits for a line.
        ::execl("/bin/sh", "sh", "-c", "echo; read x", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const PeerCredentials peer{child, ::getuid(), ::getgid()};
    const auto forked = ProcessRun::of(peer);
    ASSERT_TRUE(forked);
    EXPECT_NE(forked, before);  // another process
    (void)::write(go[1], "g", 1);
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const auto after = ProcessRun::of(peer);
    ASSERT_TRUE(after);
    EXPECT_NE(after, forked);
    EXPECT_EQ(after->startTime, forked->startTime);
    (void)::write(go[1], "\n", 1);
    ::close(go[1]);
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tw::platform::xpc
