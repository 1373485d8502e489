#include "platform/process/Process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Error.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/util/ColonList.hpp"

extern char** environ;

namespace tw::platform::process {

namespace {

using Clock = std::chrono::steady_clock;

// How long a terminated child gets to exit before it is killed outright.
constexpr std::chrono::milliseconds kTerminateGrace{2000};

// An absolute path as it is; a bare name searched in PATH (or the usual places without one).
std::optional<std::string> hostProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* env = std::getenv("PATH");
    return findInPath(name, env && *env ? env : "/usr/local/bin:/usr/bin:/bin");
}

// What every child starts with: the null device on its standard streams (standard output on
// `outputPipe` when one is given), and the ordinary signal mask and dispositions whatever ours
// are (a daemon may block signals to read them from a descriptor). A detached child also gets a
// session of its own, so closing us does not take it along, and none of our descriptors.
class ChildSetup {
  public:
    ChildSetup(int outputPipe, bool detached) {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (outputPipe >= 0) {
            posix_spawn_file_actions_adddup2(&actions, outputPipe, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        if (detached) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
        posix_spawnattr_init(&attributes);
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attributes, &empty);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, short(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    (detached ? POSIX_SPAWN_SETSID : 0)));
    }
    ~ChildSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ChildSetup(const ChildSetup&) = delete;
    ChildSetup& operator=(const ChildSetup&) = delete;

    // Starts `path` with `arguments`; answers the errno of a failed start, or 0.
    int spawn(pid_t& pid, const std::string& path, const std::vector<std::string>& arguments) {
        return spawnAs(pid, path, path, arguments);
    }

    // Starts the program open at `program` (an O_PATH descriptor), named `shown` to itself. The
    // child runs it through its own copy of the descriptor, kept open across the exec so that a
    // script's interpreter can read the script by that name too.
    int spawnOpened(pid_t& pid, int program, const std::string& shown,
                    const std::vector<std::string>& arguments) {
        // Duplicating a descriptor onto itself clears its close-on-exec flag in the child only.
        posix_spawn_file_actions_adddup2(&actions, program, program);
        return spawnAs(pid, "/proc/self/fd/" + std::to_string(program), shown, arguments);
    }

  private:
    int spawnAs(pid_t& pid, const std::string& path, const std::string& shown,
                const std::vector<std::string>& arguments) {
        std::vector<std::string> storage;
        storage.push_back(shown);
        storage.insert(storage.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        return ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void fillStatus(Result& result, int status) {
    if (WIFEXITED(status)) {
        result.exitedNormally = true;
        result.terminationStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.terminationStatus = WTERMSIG(status);
    }
}

int remainingMs(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(std::min<long long>(left, 100));
}

}  // namespace

Result SystemProcessRunner::run(const Request& request) {
    Result result;
    std::string path;
    int executable = -1;  // a Mac program, opened beneath the Mac's disk
    if (request.hostTool) {
        auto found = hostProgram(request.executable);
        if (!found) {
            result.startError = "The program \"" + request.executable + "\" is not installed.";
            return result;
        }
        path = *found;
    } else {
        try {
            // Shown as the program's name; also refuses a Mac's disk that is no longer where it
            // was, since the Mac's tools find the Mac by that path again.
            path = macPath(request.executable).string();
        } catch (const tw::Error& e) {
            result.startError = e.what();
            return result;
        }
        // What runs is the file found beneath the disk this program holds, not whatever the path
        // names by the time the child starts.
        executable = openMacFile(request.executable, O_PATH);
        struct stat info {};
        if (executable < 0 || ::fstat(executable, &info) != 0 || !S_ISREG(info.st_mode)) {
            int error = executable < 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : EACCES;
            if (executable >= 0) ::close(executable);
            result.startError = error == ELOOP
                                    ? "The program " + request.executable +
                                          " on the simulated Mac is reached through a symbolic "
                                          "link, which is not followed"
                                    : std::strerror(error);
            return result;
        }
    }

    int pipeFds[2] = {-1, -1};
    if (request.captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.startError = std::strerror(errno);
        if (executable >= 0) ::close(executable);
        return result;
    }
    // Only our end is non-blocking; the child's standard output stays an ordinary pipe.
    if (request.captureOutput) ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);

    pid_t pid = -1;
    ChildSetup setup(request.captureOutput ? pipeFds[1] : -1, false);
    const int rc = executable >= 0 ? setup.spawnOpened(pid, executable, path, request.arguments)
                                   : setup.spawn(pid, path, request.arguments);
    if (executable >= 0) ::close(executable);
    if (request.captureOutput) ::close(pipeFds[1]);
    if (rc != 0) {
        if (request.captureOutput) ::close(pipeFds[0]);
        result.startError = std::strerror(rc);
        return result;
    }
    result.started = true;

    auto start = Clock::now();
    auto deadline = start + request.timeout;
    Clock::time_point killAt = Clock::time_point::max();
    int pidfd = openPidfd(pid);
    int readFd = request.captureOutput ? pipeFds[0] : -1;
    bool exited = false;
    int status = 0;

    auto reap = [&](bool block) {
        if (exited) return;
        pid_t r;
        do {
            r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) exited = true;
    };

    while (!exited || readFd >= 0) {
        auto now = Clock::now();
        if (!exited && !result.timedOut && now >= deadline) {
            result.timedOut = true;
            ::kill(pid, SIGTERM);
            killAt = now + kTerminateGrace;
        }
        if (!exited && now >= killAt) {
            ::kill(pid, SIGKILL);
            killAt = Clock::time_point::max();
        }
        pollfd fds[2];
        int n = 0;
        if (readFd >= 0) fds[n++] = {readFd, POLLIN, 0};
        if (!exited && pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        int wait = result.timedOut ? 50 : remainingMs(deadline);
        if (pidfd < 0 && !exited) wait = std::min(wait, 5);
        if (n > 0) {
            int pr = ::poll(fds, nfds_t(n), wait);
            if (pr < 0 && errno != EINTR) break;
        } else {
            ::usleep(useconds_t(wait) * 1000);
        }
        if (readFd >= 0) {
            char buffer[8192];
            for (;;) {
                ssize_t got = ::read(readFd, buffer, sizeof buffer);
                if (got > 0) {
                    result.output.append(buffer, std::size_t(got));
                    if (got < ssize_t(sizeof buffer)) break;
                } else if (got == 0) {
                    ::close(readFd);
                    readFd = -1;
                    break;
                } else {
                    if (errno == EINTR) continue;
                    break;  // nothing ready yet
                }
                // more may follow; poll again before blocking
                pollfd more{readFd, POLLIN, 0};
                if (::poll(&more, 1, 0) <= 0) break;
            }
        }
        reap(false);
        // A child that has ended but left a descendant holding the pipe: stop reading once
        // nothing more is ready.
        if (exited && readFd >= 0) {
            pollfd more{readFd, POLLIN, 0};
            if (::poll(&more, 1, 0) <= 0) {
                ::close(readFd);
                readFd = -1;
            }
        }
    }
    if (readFd >= 0) ::close(readFd);
    if (!exited) {
        ::kill(pid, SIGKILL);
        reap(true);
    }
    if (pidfd >= 0) ::close(pidfd);
    fillStatus(result, status);
    return result;
}

ProcessRunner& systemProcessRunner() {
    static SystemProcessRunner runner;
    return runner;
}

std::optional<std::string> findInPath(std::string_view name, std::string_view path) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    for (std::string_view dir : util::colonSeparated(path)) {
        if (dir.front() != '/') continue;
        std::string candidate(dir);
        candidate += '/';
        candidate += name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool startDetached(const std::string& executable, const std::vector<std::string>& arguments) {
    pid_t pid = -1;
    if (ChildSetup(-1, true).spawn(pid, executable, arguments) != 0) return false;
    // Nobody waits for the program, but its exit must still be collected, or it would stay a
    // zombie for as long as we run.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace tw::platform::process
