#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/process/MemoryProtection.hpp"
#include "support/TempDir.hpp"

namespace tw::platform::process {
namespace {

constexpr uid_t kNobody = 65534;

bool becomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// Whether another process of the same user can attach a debugger to a process of that user
// that did, or did not, protect itself.
bool sameUserCanAttach(bool protect) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_t target = ::fork();
    if (target == 0) {
        ::close(ready[0]);
        // Changing the user makes a process undumpable; a program the user starts is not.
        if (!becomeNobody() || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) std::_Exit(2);
        // The helper runs as the kernel's root here.
        setMacRootUid(0);
        if (protect && !protectProcessMemory()) std::_Exit(2);
        (void)::write(ready[1], "r", 1);
        ::pause();
        std::_Exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    pid_t attacker = ::fork();
    if (attacker == 0) {
        if (!becomeNobody()) std::_Exit(2);
        if (::ptrace(PTRACE_ATTACH, target, nullptr, nullptr) == 0) std::_Exit(0);
        std::_Exit(errno == EPERM ? 1 : 3);
    }
    int status = 0;
    ::waitpid(attacker, &status, 0);
    ::kill(target, SIGKILL);
    ::waitpid(target, nullptr, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << WEXITSTATUS(status);
    return WEXITSTATUS(status) == 0;
}

TEST(MemoryProtection, KeepsADebuggerOfTheSameUserOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "playing two processes of another user needs root";
    EXPECT_TRUE(sameUserCanAttach(false));
    EXPECT_FALSE(sameUserCanAttach(true));
}

// There the helper runs as the same ordinary user and must still be able to look at the client.
TEST(MemoryProtection, LeavesTheProcessAsItIsWhereTheMacsRootIsAnOrdinaryUser) {
    setMacRootUid(::geteuid() + 1000);
    EXPECT_FALSE(protectProcessMemory());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
    setMacRootUid(std::nullopt);
}

// Whether a program of an ordinary user, started with the environment saying that user is the
// Mac's root, protects itself, on a Mac whose disk belongs to `diskOwner`.
bool protectsItselfSayingItIsRoot(uid_t diskOwner) {
    tw::testing::TempDir mac;
    EXPECT_EQ(::chown(mac.path().c_str(), diskOwner, diskOwner), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv(std::string(kMacRootUidEnvironmentVariable).c_str(),
                 std::to_string(kNobody).c_str(), 1);
        setMacRoot(mac.path());
        if (!becomeNobody() || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) std::_Exit(2);
        bool protectedNow = protectProcessMemory();
        if (protectedNow != (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0)) std::_Exit(3);
        std::_Exit(protectedNow ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << WEXITSTATUS(status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whoever starts the application sets its environment; which user is the Mac's root is asked of
// the Mac. A Mac of root's is protected against its ordinary user whatever the environment says;
// on a Mac of the user's own, the helper runs as that user and must look at the process.
TEST(MemoryProtection, TheMacsRootIsTakenFromTheMacNotFromTheEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "playing a process of another user needs root";
    EXPECT_TRUE(protectsItselfSayingItIsRoot(0));
    EXPECT_FALSE(protectsItselfSayingItIsRoot(kNobody));
}

}  // namespace
}  // namespace tw::platform::process
