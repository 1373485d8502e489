/*
 * Checks how a process is read through its /proc folder: first the parsing of status fields from a
 * fixed text, then a folder held open across a child's life, and last an id that has no process.
 * The child is stepped from running to exited to reaped, and the same open folder is asked again
 * at each step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proc/ProcFiles.hpp"
#include "platform/proc/ProcessFolder.hpp"
#include "platform/proc/ProcessStampWatch.hpp"

namespace tw::platform::proc {
namespace {

TEST(StatusFieldTest, AFieldIsFoundOnlyAtTheStartOfALineAndWithoutItsBlanks) {
    // The process name itself holds "TracerPid: 9", so a plain search would answer 9 instead of
    // 77. VmLib ends the text with neither value nor newline and gives an empty value, unlike the
    // absent Tgid; Vm is merely the start of longer names.
    const std::string status =
        "Name:\tTracerPid: 9\nUid:\t1000\t1000\t1000\t1000\nTracerPid:\t77\nVmSize:\t  1234 kB\n"
        "VmLib:";
    struct Case {
        std::string_view name;
        std::optional<std::string_view> value;
    };
    const std::vector<Case> cases{
        {"Name", "TracerPid: 9"},
        {"Uid", "1000\t1000\t1000\t1000"},
        {"TracerPid", "77"},
        {"VmSize", "1234 kB"},
        {"VmLib", ""},
        {"Vm", std::nullopt},
        {"Tgid", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(files::statusField(status, c.name), c.value);
    }
}

// Everything is read through the folder opened at first: this process's own entries while it
// lives, and nothing once it has ended, though another process may come to hold its id.
TEST(ProcessFolderTest, EntriesAreTheProcesssOwnAndNothingOnceItHasEnded) {
    const ProcessFolder self(::getpid());
    ASSERT_TRUE(self.open());
    const auto status = self.read("status");
    ASSERT_TRUE(status);
    EXPECT_EQ(files::statusField(*status, "Pid"), std::to_string(::getpid()));
    const auto line = self.read("stat");
    ASSERT_TRUE(line);
    const auto identity = files::parseStatIdentity(*line);
    ASSERT_TRUE(identity);
    EXPECT_EQ(self.startTime(), identity->startTime);
    EXPECT_FALSE(self.ended());
    struct stat exe {};
    ASSERT_EQ(::stat("/proc/self/exe", &exe), 0);
    // Device and inode identify the executable itself, whatever path leads to it.
    EXPECT_EQ(executableIn(self.fd()), std::make_pair(exe.st_dev, exe.st_ino));
    EXPECT_EQ(self.linkTarget("exe"), std::filesystem::read_symlink("/proc/self/exe"));

    // The pipe keeps the child alive until its folder has been opened and checked. The child holds
    // a copy of the write end too, so it takes a byte, not a close, to let it go.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        char c = 0;
        (void)::read(ready[0], &c, 1);
        ::_exit(0);
    }
    const ProcessFolder folder(child);
    ASSERT_TRUE(folder.open());
    EXPECT_TRUE(folder.startTime());
    EXPECT_FALSE(folder.ended());
    ASSERT_EQ(::write(ready[1], "x", 1), 1);
    // Ended, not yet reaped: it keeps its id and start time, and counts as ended.
    siginfo_t info{};
    // WNOWAIT waits for the exit but leaves the child unreaped; without it the waitpid below would
    // find no child.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(folder.ended());
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(folder.ended());
    EXPECT_EQ(folder.startTime(), std::nullopt);
    EXPECT_EQ(folder.read("status"), std::nullopt);
    EXPECT_EQ(executableIn(folder.fd()), std::nullopt);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(ProcessFolderTest, NoFolderForAnIdWithoutAProcess) {
    // Fits a pid but lies far above the ids Linux gives out, so no running process can hold it.
    const ProcessFolder none(0x7ffffffe);
    EXPECT_FALSE(none.open());
    EXPECT_TRUE(none.ended());
    EXPECT_EQ(none.read("status"), std::nullopt);
    EXPECT_FALSE(none.openEntry("maps").valid());
}

}  // namespace
}  // namespace tw::platform::proc
