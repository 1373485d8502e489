#include "platform/apps/AppTerminator.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace tw::platform::apps {

namespace {

class Pidfd {
  public:
    explicit Pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
        fd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
        (void)pid;
#endif
    }
    ~Pidfd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Pidfd(const Pidfd&) = delete;
    Pidfd& operator=(const Pidfd&) = delete;

    bool valid() const {
        return fd_ >= 0;
    }
    bool send(int signal) const {
#ifdef SYS_pidfd_send_signal
        return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
#else
        (void)signal;
        return false;
#endif
    }

  private:
    int fd_ = -1;
};

}  // namespace

PidfdAppTerminator::PidfdAppTerminator(const RunningApplications& applications, uid_t user,
                                       std::string procRoot)
    : applications_(applications), user_(user), procRoot_(std::move(procRoot)) {}

bool PidfdAppTerminator::terminate(std::int32_t pid, std::string_view bundlePrefix) {
    if (pid <= 0 || bundlePrefix.empty()) return false;
    const Pidfd process(pid);
    if (!process.valid()) return false;

    struct stat info {};
    const std::string dir = procRoot_ + "/" + std::to_string(pid);
    if (::stat(dir.c_str(), &info) != 0 || info.st_uid != user_) return false;

    const auto application = applications_.applicationWithProcessIdentifier(pid);
    if (!application || !application->bundleIdentifier ||
        !application->bundleIdentifier->starts_with(bundlePrefix))
        return false;

    // The checks read the process by its id; if the one the pidfd holds ended meanwhile, the id
    // may now name another process, and what was checked is not what would be signalled.
    if (!process.send(0)) return false;
    return process.send(SIGTERM);
}

}  // namespace tw::platform::apps
