#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/apps/AppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::apps {
namespace {

TEST(ProcessRealUser, ReadsTheFirstUidField) {
    testing::TempDir dir;
    testing::writeFile(dir.path() / "42" / "status",
                       "Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n");
    testing::writeFile(dir.path() / "43" / "status", "Name:\tx\nUid:\tnope\n");
    EXPECT_EQ(processRealUser(dir.path().string(), 42), 1000u);
    EXPECT_EQ(processRealUser(dir.path().string(), 43), std::nullopt);
    EXPECT_EQ(processRealUser(dir.path().string(), 44), std::nullopt);
    EXPECT_EQ(processRealUser("/proc", ::getpid()), ::getuid());
}

TEST(ProcessAppTerminator, AskNothingOfAProcessThatIsNotOurs) {
    // A live process of ours, described by a /proc of our own as another user's: the check of
    // the owner comes before the application lookup and stops it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    testing::TempDir proc;
    testing::writeFile(proc.path() / std::to_string(child) / "status",
                       "Uid:\t" + std::to_string(::getuid() + 1) + "\t0\t0\t0\n");
    FakeRunningApplications apps;
    apps.add({child, "org.example.Child", "Child", ActivationPolicy::regular});
    ProcessAppTerminator terminator(apps, proc.path().string());
    EXPECT_FALSE(terminator.terminate(child, [](const RunningApplication&) { return true; }));
    EXPECT_EQ(apps.queries(), 0);

    // With its true owner it is asked, and only with SIGTERM.
    ProcessAppTerminator real(apps);
    EXPECT_TRUE(real.terminate(child, [](const RunningApplication&) { return true; }));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Gone now: nothing to send.
    EXPECT_FALSE(real.terminate(child, [](const RunningApplication&) { return true; }));
}

}  // namespace
}  // namespace tw::platform::apps
