#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/energy/EnergyMonitor.hpp"
#include "platform/proc/LibProc.hpp"
#include "support/TempDir.hpp"

extern char** environ;

// The /proc stand-in as the energy monitor reads it: the names these tests check come from the
// monitor's name resolution on top of the stand-in, so they run with the core tests.
namespace tw::platform::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using testing::TempDir;
const auto write = testing::writeFile;

std::string nameOf(const LibProc& proc, std::int32_t pid) {
    return core::EnergyMonitor::processName(pid, proc);
}

// A private process table laid out like the kernel's.
TEST(ProcFsLibProc, ReadsCountersAndNamesFromAProcTree) {
    TempDir root;
    const auto& r = root.path();
    // A name holding a space and parentheses; only the fields after the last ")" count.
    write(r / "42/stat",
          "42 (odd ) name) S 1 42 42 0 -1 4194560 100 0 0 0 1234 567 0 0 20 0 1 0 100 1000 100\n");
    write(r / "42/comm", "odd ) name\n");
    // A short name the kernel cut at 15 bytes; the executable tells the full one.
    write(r / "43/stat",
          "43 (tidewarden-lon) R 1 43 43 0 -1 0 0 0 0 0 5 6 0 0 20 0 1 0 100 1000 100\n");
    write(r / "43/comm", "tidewarden-lon\n");
    write(r / "44/comm", "tidewarden-samp\n");
    fs::create_symlink("/opt/tw/tidewarden-sampler-long-name (deleted)", r / "44/exe");
    // Here only the first command-line word has it; an executable of another name is passed by.
    write(r / "45/comm", "tidewarden-agen\n");
    fs::create_symlink("/usr/bin/python3.11", r / "45/exe");
    write(r / "45/cmdline", "/usr/libexec/tidewarden-agent-of-long-name\0--flag\0"s);
    // A 15-byte name that is just that long.
    write(r / "46/comm", "exactly15bytes!\n");
    write(r / "46/cmdline", "/usr/bin/other-program\0"s);
    write(r / "self/stat", "not a process");
    fs::create_directories(r / "sys");

    ProcFsLibProc proc(r.string());
    std::int32_t pids[16] = {};
    const int hint = proc.listAllPids(nullptr, 0);
    EXPECT_EQ(hint, 5);
    const int listed = proc.listAllPids(pids, sizeof pids);
    std::vector<std::int32_t> ids(pids, pids + listed);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int32_t>{42, 43, 44, 45, 46}));
    EXPECT_EQ(proc.listAllPids(pids, 2 * sizeof(std::int32_t)), 2);

    RusageInfo info;
    ASSERT_EQ(proc.pidRusage(42, info), 0);
    EXPECT_EQ(info, (RusageInfo{1234, 567, 0}));
    ASSERT_EQ(proc.pidRusage(43, info), 0);
    EXPECT_EQ(info, (RusageInfo{5, 6, 0}));
    EXPECT_NE(proc.pidRusage(44, info), 0);  // no stat: gone
    EXPECT_NE(proc.pidRusage(99, info), 0);

    EXPECT_EQ(nameOf(proc, 42), "odd ) name");
    EXPECT_EQ(nameOf(proc, 43), "tidewarden-lon");
    EXPECT_EQ(nameOf(proc, 44), "tidewarden-sampler-long-name");
    EXPECT_EQ(nameOf(proc, 45), "tidewarden-agent-of-long-name");
    EXPECT_EQ(nameOf(proc, 46), "exactly15bytes!");
    EXPECT_EQ(nameOf(proc, 99), "pid 99");

    // Linux has no lookup of the responsible process: every process is its own.
    EXPECT_EQ(proc.responsiblePid(42), std::nullopt);
    EXPECT_EQ(core::EnergyMonitor::responsiblePID(42, proc), 42);
}

// A measurement lists the ids alone: nothing of a process is read until its counters or its name
// are asked for, and a name the shared table already knows is taken from it.
TEST(ProcFsLibProc, ListingReadsTheIdsAloneAndNamesWhenAsked) {
    TempDir root;
    const auto& r = root.path();
    write(r / "50/stat", "50 (worker) S 1 50 50 0 -1 0 0 0 0 0 7 8 0 0 20 0 1 0 100 1000 100\n");
    write(r / "50/comm", "worker\n");
    write(r / "50/cmdline", "/usr/bin/worker\0"s);
    write(r / "51/stat", "51 (helper) S 1 51 51 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 100 1000 100\n");
    write(r / "51/comm", "helper\n");
    auto table = std::make_shared<ProcessTable>(r.string());
    ProcFsLibProc proc(table);

    std::int32_t pids[8] = {};
    const int listed = proc.listAllPids(pids, sizeof pids);
    std::vector<std::int32_t> ids(pids, pids + listed);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int32_t>{50, 51}));
    EXPECT_EQ(table->known(50), nullptr);
    EXPECT_EQ(table->known(51), nullptr);
    RusageInfo info;
    ASSERT_EQ(proc.pidRusage(50, info), 0);
    EXPECT_EQ(info, (RusageInfo{7, 8, 0}));
    EXPECT_EQ(nameOf(proc, 51), "helper");

    // Once the table has looked, its record names the process: the name file is not read again.
    ASSERT_EQ(table->list().size(), 2u);
    write(r / "50/comm", "renamed\n");
    EXPECT_EQ(nameOf(proc, 50), "worker");
    EXPECT_EQ(nameOf(proc, 99), "pid 99");
}

// The count asked for before the listing only sizes its buffer: the kernel's number of tasks
// (never fewer than processes) serves, and without a readable one the table is counted.
TEST(ProcFsLibProc, CountHintComesFromTheTaskCountOrFromCountingTheTable) {
    struct Case {
        const char* loadavg;  // null: no such file
        int hint;
    };
    const Case cases[] = {
        {"0.52 0.58 0.59 3/917 123456\n", 917}, {nullptr, 3},
        {"0.52 0.58 0.59 3 917\n", 3},          {"0.52 0.58 0.59 3/ 123\n", 3},
        {"0.52 0.58 0.59 3/0 123\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loadavg ? c.loadavg : "none");
        TempDir root;
        for (const char* pid : {"10", "11", "12"}) write(root.path() / pid / "stat", "x");
        if (c.loadavg) write(root.path() / "loadavg", c.loadavg);
        ProcFsLibProc proc(root.path().string());
        EXPECT_EQ(proc.listAllPids(nullptr, 0), c.hint);
        std::int32_t pids[8] = {};
        EXPECT_EQ(proc.listAllPids(pids, sizeof pids), 3);  // the listing itself always walks
    }
}

// A stat line is read whole in as few reads as it takes. Lines around and beyond the size of the
// first read (a name full of spaces and parentheses makes them long) keep their counters, which
// sit after the last ")" at the very end of the line.
TEST(ProcFsLibProc, StatLinesLongerThanTheFirstReadKeepTheirCounters) {
    TempDir root;
    const std::string tail = ") S 1 7 7 0 -1 0 0 0 0 0 4321 8765 0 0 20 0 1 0 100 1000 100\n";
    for (std::size_t length :
         {std::size_t{300}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
          std::size_t{2048}, std::size_t{2049}, std::size_t{4097}, std::size_t{70'000}}) {
        SCOPED_TRACE(length);
        std::string name;
        while (name.size() < length) name += "ab) (c ";
        name.resize(length - 3 - tail.size());
        const std::string line = "7 (" + name + tail;
        ASSERT_EQ(line.size(), length);
        write(root.path() / "7/stat", line);

        ProcFsLibProc proc(root.path().string());
        RusageInfo info;
        ASSERT_EQ(proc.pidRusage(7, info), 0);
        EXPECT_EQ(info, (RusageInfo{4321, 8765, 0}));
    }
    // A line cut off before its counters is no reading, whatever its length.
    for (std::size_t length : {std::size_t{40}, std::size_t{1024}, std::size_t{3000}}) {
        SCOPED_TRACE(length);
        write(root.path() / "8/stat", "8 (" + std::string(length, 'y') + ") S 1 8 8 0 -1 0 0");
        RusageInfo info;
        EXPECT_EQ(ProcFsLibProc(root.path().string()).pidRusage(8, info), EINVAL);
    }
}

TEST(ProcFsLibProc, TimebaseTurnsClockTicksIntoNanoseconds) {
    ProcFsLibProc proc;
    const auto tb = proc.timebaseInfo();
    ASSERT_NE(tb.denom, 0u);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    EXPECT_EQ(static_cast<std::uint64_t>(ticks) * tb.numer / tb.denom, 1'000'000'000u);
}

double burn(int rounds) {
    volatile double x = 1.0;
    for (int i = 0; i < rounds; ++i) x = x * 1.0000001 + 0.5;
    return x;
}

// The stand-in on this machine: the test process lists itself under its own name, and its
// processor time rises while it works. Linux keeps no energy account, so no row has watts.
TEST(ProcFsLibProc, FindsThisProcessWithItsProcessorTimeRising) {
    ProcFsLibProc proc;
    const std::int32_t self = ::getpid();
    core::EnergyMonitor monitor(proc);
    auto pids = monitor.allPIDs();
    EXPECT_NE(std::find(pids.begin(), pids.end(), self), pids.end());
    EXPECT_EQ(core::EnergyMonitor::processName(self, proc), "tw_tests_core");

    auto resolve = [&](std::int32_t pid) {
        return core::EnergyOwner{"pid:" + std::to_string(pid), pid,
                                 core::EnergyMonitor::processName(pid, proc), std::nullopt, false};
    };
    const Date start = std::chrono::system_clock::now();
    ASSERT_EQ(monitor.sample(start, resolve), std::nullopt);
    ASSERT_TRUE(monitor.previous().count(self));
    const auto before = monitor.previous().at(self).cpuNanos;

    // Work until the kernel has counted at least one more clock tick (bounded, in case it never
    // does).
    RusageInfo info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::uint64_t nanos = before;
    while (nanos <= before && std::chrono::steady_clock::now() < deadline) {
        burn(2'000'000);
        ASSERT_EQ(proc.pidRusage(self, info), 0);
        const auto tb = proc.timebaseInfo();
        nanos = (info.userTime + info.systemTime) * tb.numer / tb.denom;
    }
    ASSERT_GT(nanos, before);

    auto measured = monitor.sample(addSeconds(start, 1.0), resolve);
    ASSERT_TRUE(measured);
    auto mine = std::find_if(measured->rows.begin(), measured->rows.end(),
                             [&](const core::AppEnergyUsage& row) { return row.pid == self; });
    ASSERT_NE(mine, measured->rows.end());
    EXPECT_EQ(mine->name, "tw_tests_core");
    EXPECT_GT(mine->cpuPercent, 0.0);
    EXPECT_GT(monitor.previous().at(self).cpuNanos, before);
    for (const auto& row : measured->rows) EXPECT_FALSE(row.watts.has_value()) << row.name;
}

// A program started under a name longer than the kernel keeps is listed under its full name.
TEST(ProcFsLibProc, NamesLongerThanTheKernelKeepsComeFromTheCommandLine) {
    TempDir dir;
    const fs::path shell = dir.path() / "tidewarden-sampler-with-a-long-name";
    fs::create_symlink("/bin/sh", shell);
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    std::string program = shell.string(), flag = "-c", script = "echo ready; read line";
    char* argv[] = {program.data(), flag.data(), script.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The kernel fills in a new program's command line only as it starts; "ready" says it has.
    char ready[6] = {};
    ASSERT_EQ(::read(fromChild[0], ready, 5), 5);

    ProcFsLibProc proc;
    const std::string name = core::EnergyMonitor::processName(child, proc);
    ::close(toChild[1]);  // ends the child's read
    ::close(fromChild[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(name, "tidewarden-sampler-with-a-long-name");
}

}  // namespace
}  // namespace tw::platform::proc
