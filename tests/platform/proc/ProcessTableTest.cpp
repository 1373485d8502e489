#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/proc/ProcessTable.hpp"
#include "support/OtherUsers.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::proc {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::TempDir;
using testing::writeFile;

// A proc folder of our own, with a boot clock of our own: a process started `startTicks` clock
// ticks after boot, and now `now` seconds after boot.
class ProcessTableTest : public ::testing::Test {
  protected:
    struct Process {
        int pid = 0;
        std::uint64_t startTicks = 100;
        std::string name = "worker";
        std::string cmdline = "/usr/bin/worker\0--quiet\0"s;
        std::string cgroup = "0::/user.slice/session-2.scope\n";
        std::string exe = "/usr/bin/worker";
        int parent = 1;
    };

    // Lays out the process's folder; with `replace`, a new folder takes the place of the old
    // one, as the kernel makes one for a new process that is given an old id.
    void lay(const Process& p, bool replace = false) {
        const fs::path final = root.path() / std::to_string(p.pid);
        const fs::path folder = replace ? root.path() / ("new-" + std::to_string(p.pid)) : final;
        writeFile(folder / "stat", std::to_string(p.pid) + " (" + p.name + ") S " +
                                       std::to_string(p.parent) +
                                       " 7 7 0 -1 4194560 100 0 0 0 12 34 0 0 20 0 1 0 " +
                                       std::to_string(p.startTicks) + " 1000 100\n");
        writeFile(folder / "comm", p.name + "\n");
        writeFile(folder / "cmdline", p.cmdline);
        writeFile(folder / "cgroup", p.cgroup);
        if (!p.exe.empty()) fs::create_symlink(p.exe, folder / "exe");
        if (replace) {
            fs::remove_all(final);  // both existed at once, so the new folder is another file
            fs::rename(folder, final);
        }
    }

    std::map<int, std::shared_ptr<const ProcessRecord>> look() {
        std::map<int, std::shared_ptr<const ProcessRecord>> out;
        for (const auto& listed : table.list()) out[listed.pid] = listed.record;
        return out;
    }

    TempDir root;
    double now = 1000;  // seconds since boot
    ProcessTable table{root.path().string(), [this] { return now; }};
};

TEST_F(ProcessTableTest, ReadsANewProcessOnceAndForgetsItWhenItEnds) {
    lay({.pid = 10, .name = "editor", .cmdline = "editor\0file.txt\0"s, .exe = "/usr/bin/editor"});
    lay({.pid = 11});
    writeFile(root.path() / "self" / "stat", "not a process");

    auto first = look();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(first[10]);
    EXPECT_EQ(first[10]->pid, 10);
    EXPECT_EQ(first[10]->startTime, 100u);
    EXPECT_EQ(first[10]->parent, 1);
    EXPECT_EQ(first[10]->name, "editor");
    EXPECT_EQ(first[10]->executable, "/usr/bin/editor");
    EXPECT_EQ(first[10]->commandLine, "editor\0file.txt\0"s);
    EXPECT_EQ(first[10]->controlGroup, "0::/user.slice/session-2.scope\n");

    // The stat line is read from the file kept open, at whatever length it has now.
    const std::string longLine =
        "10 (" + std::string(3000, 'x') + ") S 1 7 7 0 -1 0 0 0 0 0 56 78\n";
    writeFile(root.path() / "10" / "stat", longLine);
    char buffer[1024];
    std::string more;
    EXPECT_EQ(table.statLine(10, buffer, sizeof buffer, more), longLine);
    EXPECT_EQ(table.statLine(99, buffer, sizeof buffer, more), std::nullopt);
    lay({.pid = 10, .name = "editor", .cmdline = "editor\0file.txt\0"s, .exe = ""});

    // What a known process runs is not read again: a changed file goes unseen.
    writeFile(root.path() / "10" / "cmdline", "changed\0"s);
    fs::remove(root.path() / "11" / "exe");
    lay({.pid = 12, .name = "newcomer"});
    auto second = look();
    EXPECT_EQ(second[10], first[10]);
    EXPECT_EQ(second[11], first[11]);
    ASSERT_TRUE(second[12]);
    EXPECT_EQ(second[12]->name, "newcomer");
    EXPECT_EQ(table.known(12), second[12]);

    // An ended process is forgotten: when its id is listed again, it is read again.
    fs::remove_all(root.path() / "10");
    EXPECT_EQ(look().count(10), 0u);
    EXPECT_EQ(table.known(10), nullptr);
    lay({.pid = 10, .name = "editor", .cmdline = "editor\0other.txt\0"s});
    auto back = look();
    ASSERT_TRUE(back[10]);
    EXPECT_EQ(back[10]->commandLine, "editor\0other.txt\0"s);
}

// A look at the processor times of a process whose files are kept open skips its stat line while
// the process's run clock has not moved: it cannot have run, however many threads it has. Every
// other case reads the stat line afresh.
TEST_F(ProcessTableTest, ProcessorTimesAreReadAgainUnlessTheProcessCannotHaveRun) {
    auto stat = [](int user, int system, int threads) {
        return "20 (worker) S 1 7 7 0 -1 0 0 0 0 0 " + std::to_string(user) + " " +
               std::to_string(system) + " 0 0 20 0 " + std::to_string(threads) +
               " 0 100 1000 100\n";
    };
    struct Case {
        const char* what;
        int threads;
        bool clock;                                 // whether the process has a run clock
        std::optional<std::uint64_t> laterRunTime;  // what it reads at the second look
        bool readAgain;
    };
    const Case cases[] = {
        {"one thread that has not run", 1, true, 5000, false},
        {"many threads that have not run", 9, true, 5000, false},
        {"a process that has run", 9, true, 5001, true},
        {"no run clock", 1, false, std::nullopt, true},
        {"a run clock that can no longer be read", 1, true, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        std::optional<std::uint64_t> runTime = 5000;
        int clockReads = 0;
        ProcessTable::RunClock clock;
        clock.open = [&](std::int32_t pid) -> std::optional<clockid_t> {
            if (!c.clock) return std::nullopt;
            return static_cast<clockid_t>(pid);
        };
        clock.read = [&](clockid_t id) {
            EXPECT_EQ(id, 20);
            ++clockReads;
            return runTime;
        };
        ProcessTable processes{folder.path().string(), [] { return 1000.0; }, clock};
        const fs::path process = folder.path() / "20";
        writeFile(process / "stat", stat(12, 34, c.threads));
        writeFile(process / "cmdline", "/usr/bin/worker\0"s);
        ASSERT_EQ(processes.list().size(), 1u);

        auto ticksOf = [&](ProcessTable& from, int pid) -> std::optional<ProcessTable::CpuTicks> {
            ProcessTable::CpuTicks ticks;
            if (from.cpuTicks(pid, ticks) != 0) return std::nullopt;
            return ticks;
        };
        EXPECT_EQ(ticksOf(processes, 20), (ProcessTable::CpuTicks{12, 34}));
        writeFile(process / "stat", stat(56, 78, c.threads));
        runTime = c.laterRunTime;
        const auto expected =
            c.readAgain ? ProcessTable::CpuTicks{56, 78} : ProcessTable::CpuTicks{12, 34};
        EXPECT_EQ(ticksOf(processes, 20), expected);
        EXPECT_EQ(clockReads, c.clock ? 2 : 0);

        // Once the process has gone its open file reads nothing, and the id's clock, which may
        // be another process's by then, reads another time: it is gone, whatever was kept.
        writeFile(process / "stat", "");
        runTime = 12345;
        ProcessTable::CpuTicks ticks;
        EXPECT_EQ(processes.cpuTicks(20, ticks), ESRCH);
    }
    // A process the table does not know is read from its stat line each time.
    lay({.pid = 21});
    ProcessTable::CpuTicks ticks;
    ASSERT_EQ(table.cpuTicks(21, ticks), 0);
    EXPECT_EQ(ticks, (ProcessTable::CpuTicks{12, 34}));
    EXPECT_EQ(table.cpuTicks(99, ticks), ESRCH);
}

// While the folder's count of processes and the last id given out stay as they were, no process
// has started or ended: the folder is not walked again. The folder here is changed behind the
// table's back, as the kernel never does, to show which looks walk it.
TEST_F(ProcessTableTest, TheFolderIsWalkedAgainOnlyWhenItsStampMoves) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    auto lastPid = [&](int pid) {
        writeFile(root.path() / "loadavg", "0.10 0.20 0.30 1/250 " + std::to_string(pid) + "\n");
    };
    auto pids = [&] {
        std::vector<int> out;
        for (const auto& [pid, record] : look()) out.push_back(pid);
        return out;
    };
    lay({.pid = 20});
    lastPid(20);
    EXPECT_EQ(pids(), std::vector<int>{20});

    fs::rename(root.path() / "20", root.path() / "21");  // the same count of processes
    EXPECT_EQ(pids(), std::vector<int>{20});
    EXPECT_EQ(table.ids(), std::vector<std::int32_t>{20});
    lastPid(21);
    EXPECT_EQ(table.ids(), std::vector<std::int32_t>{21});
    EXPECT_EQ(pids(), std::vector<int>{21});

    // A process in its first second is read whole once it has lived it, stamp or no stamp.
    now = 100;
    lay({.pid = 30, .startTicks = 99 * ticks + ticks / 2, .name = "newcomer"});
    lastPid(30);
    ASSERT_TRUE(look()[30]);
    EXPECT_FALSE(look()[30]->filesRead);
    now = 101;
    ASSERT_TRUE(look()[30]);
    EXPECT_TRUE(look()[30]->filesRead);
    EXPECT_EQ(look()[30]->commandLine, "/usr/bin/worker\0--quiet\0"s);

    // What a process asked for by id turns out to run now is what the next look lists.
    now = 200;
    auto before = look()[21];
    writeFile(root.path() / "21" / "stat",
              "20 (renamed) S 1 7 7 0 -1 4194560 100 0 0 0 12 34 0 0 20 0 1 0 100 1000 100\n");
    auto asked = table.process(21);
    ASSERT_TRUE(asked);
    EXPECT_NE(asked, before);
    EXPECT_EQ(look()[21], asked);

    // Without a stamp every look walks the folder.
    fs::remove(root.path() / "loadavg");
    fs::rename(root.path() / "21", root.path() / "22");
    EXPECT_EQ(pids(), (std::vector<int>{22, 30}));
}

// The kernel gives the id of a process that has gone to a new one; the new folder and start time
// tell them apart, even when no look fell between the two.
TEST_F(ProcessTableTest, AReusedIdIsReadAgain) {
    lay({.pid = 20, .startTicks = 500, .name = "old-program", .cmdline = "old-program\0"s});
    auto before = look()[20];
    ASSERT_TRUE(before);

    lay({.pid = 20, .startTicks = 900, .name = "new-program", .cmdline = "new-program\0"s}, true);
    auto after = look()[20];
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->startTime, 900u);
    EXPECT_EQ(after->name, "new-program");
    EXPECT_EQ(after->commandLine, "new-program\0"s);

    // A new folder for the same process (same start time, same program) changes nothing.
    lay({.pid = 20, .startTicks = 900, .name = "new-program", .cmdline = "rewritten\0"s}, true);
    EXPECT_EQ(look()[20], after);

    // Asked about one id, the table reads its stat to tell who has it now.
    lay({.pid = 20, .startTicks = 1200, .name = "third", .cmdline = "third\0"s}, true);
    auto third = table.process(20);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->name, "third");
    EXPECT_EQ(table.process(20), third);
    EXPECT_EQ(look()[20], third);
    EXPECT_EQ(table.process(21), nullptr);
}

// A launcher's child runs another program a moment after it starts, and a desktop moves a new
// application into a control group of its own: what a young process runs is read again, at most
// once a second, until it has settled.
TEST_F(ProcessTableTest, AYoungProcessIsReadAgainUntilItHasSettled) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    now = 100;  // the process started 1 s ago
    Process p{.pid = 30, .startTicks = 99 * ticks, .name = "sh", .cmdline = "sh\0-c\0app\0"s};
    lay(p);
    auto started = look()[30];
    EXPECT_EQ(started->name, "sh");
    now = 100.5;
    EXPECT_EQ(look()[30], started) << "too soon to read it again";

    p.name = "app";
    p.cmdline = "app\0"s;
    p.cgroup = "0::/user.slice/app-gnome-app-30.scope\n";
    fs::remove_all(root.path() / "30");
    lay(p);
    now = 102;
    auto launched = look()[30];
    EXPECT_EQ(launched->name, "app");
    EXPECT_EQ(launched->controlGroup, "0::/user.slice/app-gnome-app-30.scope\n");

    now = 105;  // 6 s old: read once more, then settled
    auto settled = look()[30];
    EXPECT_NE(settled, launched);
    EXPECT_EQ(look()[30], settled);
}

// A build starts processes that live for a few seconds by the hundred: the table keeps a file open
// only for a process that has settled, looked at or asked for by id. One kept open for each young
// process cost more to close once its process had gone than all the reads it saved; a young
// process's times are read by its path.
TEST_F(ProcessTableTest, KeepsAFileOpenOnlyForAProcessThatHasSettled) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    const auto openFiles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    now = 102;  // both started 2 s ago: old enough to be read whole, too young to have settled
    lay({.pid = 40, .startTicks = 100 * ticks});
    lay({.pid = 41, .startTicks = 100 * ticks});
    const auto before = openFiles();
    const auto looked = look()[40];
    ASSERT_TRUE(looked);
    EXPECT_TRUE(looked->filesRead);
    ASSERT_TRUE(table.process(41));
    EXPECT_EQ(openFiles(), before) << "no file kept for a young process";
    ProcessTable::CpuTicks times;
    ASSERT_EQ(table.cpuTicks(40, times), 0);
    EXPECT_EQ(times, (ProcessTable::CpuTicks{12, 34}));

    now = 106;  // both have settled
    look();
    EXPECT_EQ(openFiles(), before + 2);
    fs::remove_all(root.path() / "41");
    look();
    EXPECT_EQ(openFiles(), before + 1) << "the file of a process that ended is closed";
}

// Most processes of a busy machine end within their first second: a look lists them by their stat
// line alone, and reads what one runs only once it has lived a second. Asked for by id, a process
// is read whole at once.
TEST_F(ProcessTableTest, AProcessInItsFirstSecondIsListedByItsStatLineAlone) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
    now = 100.2;  // both started 0.2 s ago
    lay({.pid = 50, .startTicks = 100 * ticks, .name = "cc1plus", .cmdline = "cc1plus\0x.cpp\0"s});
    lay({.pid = 51,
         .startTicks = 100 * ticks,
         .name = "a-long-program-",
         .cmdline = "a-long-program-name\0"s,
         .exe = "/usr/bin/a-long-program-name"});
    auto young = look();
    ASSERT_TRUE(young[50]);
    EXPECT_FALSE(young[50]->filesRead);
    EXPECT_EQ(young[50]->name, "cc1plus");
    EXPECT_EQ(young[50]->parent, 1);
    EXPECT_EQ(young[50]->commandLine, std::nullopt);
    EXPECT_EQ(young[50]->controlGroup, std::nullopt);
    EXPECT_EQ(young[50]->executable, std::nullopt);
    now = 100.9;
    EXPECT_EQ(look()[50], young[50]) << "nothing read before its first second is over";

    auto asked = table.process(51);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->filesRead);
    EXPECT_EQ(asked->name, "a-long-program-name");
    EXPECT_EQ(table.known(51), asked);

    now = 101.1;
    auto grown = look();
    ASSERT_TRUE(grown[50]);
    EXPECT_TRUE(grown[50]->filesRead);
    EXPECT_EQ(grown[50]->commandLine, "cc1plus\0x.cpp\0"s);
    EXPECT_EQ(grown[50]->controlGroup, "0::/user.slice/session-2.scope\n");
    EXPECT_EQ(grown[51], asked) << "read whole already, and too soon to read again";

    // One that ended within its first second was never read.
    lay({.pid = 52, .startTicks = 101 * ticks, .name = "as"});
    EXPECT_FALSE(look()[52]->filesRead);
    fs::remove_all(root.path() / "52");
    now = 102.5;
    EXPECT_EQ(look().count(52), 0u);
}

// Another user's process chooses how long its command line is (megabytes, if it likes), and the
// table keeps what it reads for as long as the process runs: only the first few kilobytes, which
// hold the first word a name is taken from, are read. Who a process runs as comes from its
// status file.
TEST_F(ProcessTableTest, ReadsTheHeadOfTheCommandLineAndTheUsersOfTheStatus) {
    const std::string huge = "a-long-program-name\0"s + std::string(1800 * 1024, 'x') + "\0"s;
    lay({.pid = 60, .name = "a-long-program-", .cmdline = huge, .exe = "/usr/bin/python3"});
    writeFile(root.path() / "60" / "status",
              "Name:\ta-long-program-\nUmask:\t0022\nState:\tS\n"
              "Uid:\t4242\t0\t0\t0\nGid:\t4242\t4242\t4242\t4242\n");
    lay({.pid = 61});  // no status file: users unknown
    lay({.pid = 62});
    writeFile(root.path() / "62" / "status", "Name:\tworker\nUid:\tnone\n");

    auto listed = look();
    ASSERT_TRUE(listed[60]);
    ASSERT_TRUE(listed[60]->commandLine);
    EXPECT_EQ(listed[60]->commandLine->size(), kCommandLineBytes);
    EXPECT_LE(listed[60]->commandLine->capacity(), 2 * kCommandLineBytes);
    EXPECT_EQ(*listed[60]->commandLine, huge.substr(0, kCommandLineBytes));
    EXPECT_EQ(listed[60]->name, "a-long-program-name");
    EXPECT_EQ(listed[60]->users, (files::ProcessUsers{4242, 0}));
    ASSERT_TRUE(listed[61]);
    EXPECT_EQ(listed[61]->users, std::nullopt);
    ASSERT_TRUE(listed[62]);
    EXPECT_EQ(listed[62]->users, std::nullopt);
}

TEST_F(ProcessTableTest, UnreadableProcessesAreListedWithoutARecord) {
    lay({.pid = 40});
    fs::create_directories(root.path() / "41");  // no stat: gone while we looked
    writeFile(root.path() / "42" / "stat", "42 no parentheses S 1");
    auto listed = look();
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_TRUE(listed[40]);
    EXPECT_EQ(listed[41], nullptr);
    EXPECT_EQ(listed[42], nullptr);

    ProcessTable missing((root.path() / "nothing").string());
    EXPECT_TRUE(missing.list().empty());
}

TEST(ProcessNames, ShortNamesGrowBackToTheFullName) {
    struct Case {
        std::string shortName;
        std::optional<std::string> executable, commandLine;
        std::string expected;
    };
    const Case cases[] = {
        {"bash", "/usr/bin/bash", "bash\0"s, "bash"},
        {"tidewarden-samp", "/opt/tidewarden-sampler", std::nullopt, "tidewarden-sampler"},
        {"tidewarden-agen", "/usr/bin/python3", "/usr/libexec/tidewarden-agent\0-v\0"s,
         "tidewarden-agent"},
        {"exactly15bytes!", "/usr/bin/other", "other\0"s, "exactly15bytes!"},
        {"", std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fullProcessName(c.shortName, c.executable, c.commandLine), c.expected)
            << c.shortName;
    }
}

// On this machine's own proc folder, with every process counted as settled so that only the
// kernel's folders and start times tell processes apart: a child is listed as it runs, and where
// this test may choose the next process id (as root), a new child given the id of one that ended
// after the last look is read again.
TEST(SystemProcessTable, TellsANewProcessUnderAnOldIdFromTheOldOne) {
    ProcessTable table("/proc", [] { return 1e12; });
    // A look lists a new process once it has lived a second (or once something else changed):
    // most processes a machine starts are gone by then.
    auto find = [&](pid_t pid) -> std::shared_ptr<const ProcessRecord> {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            for (const auto& listed : table.list())
                if (listed.pid == pid) return listed.record;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return nullptr;
    };
    static constexpr const char* kScript = "echo ready; while :; do sleep 1; done";
    auto child = [](const std::string& tag) {
        return std::make_unique<testing::Subprocess>(
            std::vector<std::string>{"/bin/sh", "-c", kScript, tag});
    };
    auto first = child("first");
    ASSERT_TRUE(first->waitForLine("ready"));
    const pid_t pid = first->pid();
    auto record = find(pid);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "sh");
    EXPECT_EQ(record->parent, ::getpid());
    EXPECT_EQ(find(pid), record);  // nothing changed, nothing read
    auto statLine = [&]() -> std::optional<std::string> {
        char buffer[64];
        std::string more;
        auto line = table.statLine(pid, buffer, sizeof buffer, more);
        return line ? std::optional<std::string>(*line) : std::nullopt;
    };
    ASSERT_TRUE(statLine());
    EXPECT_TRUE(statLine()->starts_with(std::to_string(pid) + " (sh) ")) << *statLine();

    first->signal(SIGKILL);
    first->wait();
    first.reset();
    // The stat file kept open belongs to the process that has ended.
    EXPECT_EQ(statLine(), std::nullopt);
    // No look from here until the id has a new process.
    std::unique_ptr<testing::Subprocess> second;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later start time
    // Another program may start a process between our choice and our start: try again.
    for (int attempt = 0; attempt < 50 && !second; ++attempt) {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        if (!(last << (pid - 1) << std::flush)) break;
        last.close();
        auto next = child("second");
        if (next->pid() == pid) second = std::move(next);
    }
    if (!second) GTEST_SKIP() << "no new process could be given the old id";
    ASSERT_TRUE(second->waitForLine("ready"));
    EXPECT_EQ(statLine(), std::nullopt) << "read from the old process's file until the next look";
    // The ids were wound back by hand: the last id given out and the count of processes are the
    // ones of the last look again, which no stamp tells from nothing having happened. A process
    // that starts after it and lives on moves the stamp, as the next one on any machine does.
    auto later = child("later");
    ASSERT_TRUE(later->waitForLine("ready"));
    ASSERT_TRUE(find(later->pid()));
    auto reused = find(pid);
    ASSERT_TRUE(reused);
    EXPECT_NE(reused, record);
    EXPECT_GT(reused->startTime, record->startTime);
    EXPECT_EQ(reused->commandLine, "/bin/sh\0-c\0"s + kScript + "\0second\0"s);
    ASSERT_TRUE(statLine());
    second->signal(SIGKILL);
    second->wait();
}

// On this machine's own proc folder, with the kernel's run clocks: the times of a process that
// sleeps are answered as they stand, and those of a process that has run since are read anew.
TEST(SystemProcessTable, TheTimesOfAProcessThatRanSinceTheLastLookAreReadAgain) {
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only calls that are safe in the child of a program with threads.
        ::close(go[1]);
        ::close(done[0]);
        char c;
        while (::read(go[0], &c, 1) == 1) {
            timespec start{}, now{};
            ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
            do {
                ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
            } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) <
                     300000000L);
            if (::write(done[1], &c, 1) != 1) break;
        }
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    ProcessTable table("/proc", [] { return 1e12; });
    ASSERT_TRUE(table.process(pid));
    auto ticksOf = [&]() -> std::optional<ProcessTable::CpuTicks> {
        ProcessTable::CpuTicks ticks;
        if (table.cpuTicks(pid, ticks) != 0) return std::nullopt;
        return ticks;
    };
    const auto before = ticksOf();
    ASSERT_TRUE(before);
    EXPECT_EQ(ticksOf(), before);
    char c = 'x';
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    ASSERT_EQ(::read(done[0], &c, 1), 1);
    const auto after = ticksOf();
    ASSERT_TRUE(after);
    // 300 ms of processor time: at least a tenth of a second's ticks more.
    const auto total = [](const ProcessTable::CpuTicks& t) { return t.user + t.system; };
    EXPECT_GE(total(*after), total(*before) + ::sysconf(_SC_CLK_TCK) / 10);
    ::close(go[1]);
    ::close(done[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ProcessTable::CpuTicks ticks;
    EXPECT_EQ(table.cpuTicks(pid, ticks), ESRCH);
}

// A real process with a command line of over a megabyte, as any user may start one: the table
// keeps its first few kilobytes. As root, the same of a process of another user, whose users the
// table reads as that user's.
TEST(SystemProcessTable, KeepsTheHeadOfALongCommandLineAndTheProcessUsers) {
    ProcessTable table("/proc", [] { return 1e12; });
    // A look lists a new process once it has lived a second (or once something else changed):
    // most processes a machine starts are gone by then.
    auto find = [&](pid_t pid) -> std::shared_ptr<const ProcessRecord> {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            for (const auto& listed : table.list())
                if (listed.pid == pid) return listed.record;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return nullptr;
    };
    struct Case {
        std::string label;
        std::vector<std::string> prefix;  // how the child is started
        files::ProcessUsers users;
    };
    std::vector<Case> cases{
        {"this user's",
         {},
         {static_cast<std::uint32_t>(::getuid()), static_cast<std::uint32_t>(::geteuid())}}};
    if (!testing::whyNoOtherUsers())
        cases.push_back({"another user's", testing::asOtherUser(4242, {}), {4242, 4242}});
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.prefix;
        for (const char* word : {"/bin/sh", "-c", "echo ready; while :; do sleep 1; done"})
            argv.emplace_back(word);
        for (int i = 0; i < 40; ++i) argv.push_back(std::string(32 * 1024, 'a' + i % 26));
        testing::Subprocess child(argv);
        ASSERT_TRUE(child.waitForLine("ready")) << c.label;
        auto record = find(child.pid());
        ASSERT_TRUE(record) << c.label;
        ASSERT_TRUE(record->commandLine) << c.label;
        EXPECT_EQ(record->commandLine->size(), kCommandLineBytes) << c.label;
        EXPECT_TRUE(record->commandLine->starts_with("/bin/sh\0-c\0"s)) << c.label;
        EXPECT_EQ(record->name, "sh") << c.label;
        EXPECT_EQ(record->users, c.users) << c.label;
        child.signal(SIGKILL);
        child.wait();
    }
}

}  // namespace
}  // namespace tw::platform::proc
