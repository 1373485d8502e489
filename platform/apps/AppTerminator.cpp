#include "platform/apps/AppTerminator.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace tw::platform::apps {
namespace {

class PidFd {
  public:
    explicit PidFd(std::int32_t pid) {
#ifdef SYS_pidfd_open
        if (pid > 0) fd_ = int(::syscall(SYS_pidfd_open, pid, 0));
#else
        (void)pid;
#endif
    }
    ~PidFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;

    bool valid() const {
        return fd_ >= 0;
    }
    bool sendTerminate() const {
#ifdef SYS_pidfd_send_signal
        return ::syscall(SYS_pidfd_send_signal, fd_, SIGTERM, nullptr, 0) == 0;
#else
        return false;
#endif
    }

  private:
    int fd_ = -1;
};

}  // namespace

std::optional<unsigned> processRealUser(const std::string& procRoot, std::int32_t pid) {
    std::ifstream status(procRoot + "/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        unsigned real = 0;
        if (fields >> real) return real;
        return std::nullopt;
    }
    return std::nullopt;
}

ProcessAppTerminator::ProcessAppTerminator(const RunningApplications& applications,
                                           std::string procRoot, WindowCloser* windows)
    : applications_(applications), procRoot_(std::move(procRoot)), windows_(windows) {}

bool ProcessAppTerminator::terminate(std::int32_t pid, const Check& check) {
    // Pinned first: whatever the checks below read, the signal can only reach this process.
    // Should it end and its number be reused meanwhile, the checks may read the newcomer, but
    // the signal then fails instead of reaching it.
    PidFd process(pid);
    if (!process.valid()) return false;
    if (processRealUser(procRoot_, pid) != ::getuid()) return false;
    auto application = applications_.applicationWithProcessIdentifier(pid);
    if (!application || !check(*application)) return false;
    // Most desktop applications end on SIGTERM without asking about unsaved work; closing their
    // windows is what lets them ask.
    if (windows_ && windows_->closeWindowsOf(pid) > 0) return true;
    return process.sendTerminate();
}

bool ProcessAppTerminator::asksWindows() const {
    return windows_ != nullptr && windows_->canAsk();
}

}  // namespace tw::platform::apps
