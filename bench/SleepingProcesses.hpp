#pragma once

// Processes that only sleep, as a busy machine has hundreds or thousands of: children of the
// benchmark that wait for a signal, ended with the object (or with the benchmark).

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace tw::bench {

class SleepingProcesses {
  public:
    explicit SleepingProcesses(int count) {
        pids_.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid < 0) throw std::runtime_error("Could not start the sleeping processes.");
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) ::pause();
            }
            pids_.push_back(pid);
        }
    }
    ~SleepingProcesses() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    SleepingProcesses(const SleepingProcesses&) = delete;
    SleepingProcesses& operator=(const SleepingProcesses&) = delete;

  private:
    std::vector<pid_t> pids_;
};

}  // namespace tw::bench
