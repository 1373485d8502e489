/*
 * Runs a helper program as a child process and follows it through a pipe on its standard output.
 * The constructor merges the environment and spawns the child; readLine and waitForLine draw on
 * one buffer, while signal, wait and the destructor act on the process. status_ is set once wait
 * has reaped the child, and from then on no signal goes out, because the system may give the same
 * process id to another process. Timeouts become deadlines on the steady clock, so retries don't
 * lengthen them.
 */
#include "support/Subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tw::testing {

std::filesystem::path testProgram(const std::string& name) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    // An unset or empty variable falls back to the TW_BINARY_DIR compiled in.
    std::filesystem::path base = dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR;
    return base / "tests" / "bin" / name;
}

Subprocess::Subprocess(std::vector<std::string> argv,
                       std::map<std::string, std::string> environment) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // Only the first '=' splits the entry, so "A=b=c" becomes A with the value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [k, v] : environment) env[k] = v;
    std::vector<std::string> envStrings;
    for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers reach into envStrings, so it must be complete before the first is taken: a
    // later push_back could move the strings.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors from leaking into spawned programs; the copy
    // that adddup2 makes on standard output doesn't carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child starts with default signal handling whatever the test runner set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    int rc = ::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    // posix_spawn returns its error number instead of setting errno. The destructor doesn't run
    // when a constructor throws, so the read end has to be closed here.
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("Couldn't start " + argv[0] + ": " + std::strerror(rc));
    }
    stdoutFd_ = fds[0];
}

Subprocess::~Subprocess() {
    if (!status_ && pid_ > 0 && endSignal_ != SIGKILL) {
        ::kill(pid_, endSignal_);
        (void)wait(std::chrono::seconds(5));
    }
    // status_ is still empty here when the child outlasted the five seconds, or when endSignal_ is
    // SIGKILL and no gentler signal was tried.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the clock is looked at, so a line already received is
        // returned even with a timeout of zero.
        auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (stdoutFd_ < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{stdoutFd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        char chunk[4096];
        ssize_t got = ::read(stdoutFd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        // At end of output, text without a final line end still counts as a line: "a\nb" gives
        // "a", then "b", then none.
        if (got <= 0) {
            ::close(stdoutFd_);
            stdoutFd_ = -1;
            if (buffer_.empty()) return std::nullopt;
            std::string line = std::move(buffer_);
            buffer_.clear();
            return line;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool Subprocess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each read gets just the time that is left, and lines that don't match are consumed.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        auto got = readLine(left);
        if (!got) return false;
        if (*got == line) return true;
    }
}

void Subprocess::signal(int signalNumber) {
    if (!status_ && pid_ > 0) ::kill(pid_, signalNumber);
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Kept raw: a child that exits with 3 gives 768 here, which WEXITSTATUS turns back
            // into 3.
            status_ = status;
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // A process descriptor becomes readable when the child ends.
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
            ::close(pidfd);
        } else {
            // Without a process descriptor, the loop falls back to asking waitpid again after a
            // short sleep.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace tw::testing
