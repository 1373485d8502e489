#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/apps/AppTerminator.hpp"

namespace tw::platform::apps {
namespace {

constexpr std::string_view kPrefix = "org.example.charge-limiter.";

// A child that waits to be signalled; reaped by the test or at the end.
class Child {
  public:
    Child() {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (;;) ::pause();
        }
    }
    ~Child() {
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The signal that ended it, or 0 while it still runs.
    int endedBy() {
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
            }
            ::usleep(5000);
        }
        return 0;
    }
    void reap() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(AppTerminatorTest, SignalsOnlyARunningApplicationWithThePrefix) {
    FakeRunningApplications apps;
    PidfdAppTerminator terminator(apps);

    Child limiter;
    apps.add({limiter.pid(), std::string(kPrefix) + "app", "Limiter", ActivationPolicy::regular});
    EXPECT_TRUE(terminator.terminate(limiter.pid(), kPrefix));
    EXPECT_EQ(limiter.endedBy(), SIGTERM);

    Child plain;
    EXPECT_FALSE(terminator.terminate(plain.pid(), kPrefix));
    Child other;
    apps.add({other.pid(), std::string("org.example.editor"), "Editor", ActivationPolicy::regular});
    EXPECT_FALSE(terminator.terminate(other.pid(), kPrefix));
    Child unnamed;
    apps.add({unnamed.pid(), std::nullopt, "Unnamed", ActivationPolicy::regular});
    EXPECT_FALSE(terminator.terminate(unnamed.pid(), kPrefix));
    EXPECT_EQ(plain.endedBy(), 0);
    EXPECT_EQ(other.endedBy(), 0);
    EXPECT_EQ(unnamed.endedBy(), 0);

    Child ended;
    apps.add({ended.pid(), std::string(kPrefix) + "app", "Limiter", ActivationPolicy::regular});
    ended.reap();
    EXPECT_FALSE(terminator.terminate(ended.pid(), kPrefix));
}

TEST(AppTerminatorTest, AnotherUsersProcessIsLeftAlone) {
    FakeRunningApplications apps;
    Child limiter;
    apps.add({limiter.pid(), std::string(kPrefix) + "app", "Limiter", ActivationPolicy::regular});
    PidfdAppTerminator terminator(apps, ::getuid() + 1);
    EXPECT_FALSE(terminator.terminate(limiter.pid(), kPrefix));
    EXPECT_EQ(limiter.endedBy(), 0);
    EXPECT_FALSE(PidfdAppTerminator(apps).terminate(limiter.pid(), ""));
    EXPECT_EQ(apps.queries(), 0) << "refused before asking who it is";
}

}  // namespace
}  // namespace tw::platform::apps
