/*
 * Loads, starts, watches, restarts and ends the jobs of the simulated launchd as child processes.
 * The job table lives in State and is touched only on its queue, which the public methods enter
 * with sync. A job goes from bootstrap to start and spawnJob; a thread per process waits for its
 * end and posts exited to the queue, which forgets the job or hands it to scheduleRestart. Each
 * change bumps a counter on which bootout and stopAll wait, so these two and the destructor must
 * be called from outside the queue, which has to stay free to handle the exits.
 */
#include "macsim/launchd/Launchd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/MacUsers.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/xpc/ServiceDirectory.hpp"

extern char** environ;

namespace tw::macsim {

namespace dispatch = platform::dispatch;

namespace {

// What a job is started with.
struct SpawnPlan {
    // Used for the exec only when programFd is negative; otherwise the descriptor decides what
    // runs.
    std::string program;
    // The program's file, opened beneath the Mac's disk: what runs, whatever `program` names by
    // the time the job starts.
    int programFd = -1;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    // Paths on this machine, not Mac paths; the child opens them for appending and creates them
    // when they are absent.
    std::string standardOut;
    std::string standardError;
    std::string directory;  // empty: ours
};

// Starts a job in its own process group with default signal handling, bound to the thread that
// starts it: when launchd's process ends, however it ends, the kernel kills its jobs too
// (PR_SET_PDEATHSIG), so a killed daemon never leaves a helper behind that the next daemon's
// helper would find serving in its place. Answers 0 and the pid, or the errno of the failure
// (an exec failure included, reported through a close-on-exec pipe).
int spawnJob(const SpawnPlan& plan, pid_t& pid) {
    // Both pointer arrays are built before the fork, because allocating memory in the child could
    // wait for ever on a lock another thread held. The strings are copied since exec wants
    // pointers to non-const characters, and the copies must not change once their addresses are
    // taken.
    std::vector<std::string> args = plan.arguments;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = plan.environment;
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int report[2];
    // The pipe tells a failed start from a good one. A successful exec closes the child's write
    // end, so the parent reads 0 bytes; a failure writes the errno first, so a missing file
    // arrives as sizeof(int) bytes holding ENOENT.
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid < 0) {
        int err = errno;
        ::close(report[0]);
        ::close(report[1]);
        return err;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on: other threads of the daemon may hold locks.
        auto fail = [&](int err) {
            [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
            ::_exit(127);
        };
        // The death signal covers only a parent that ends after this call. If it ended between the
        // fork and here, the child already has another parent, which the comparison with the pid
        // taken before the fork shows.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
        if (::getppid() != parent) ::_exit(127);  // the daemon is already gone
        ::setpgid(0, 0);
        // Ignored signals and the blocked mask survive an exec, so without this the job would
        // inherit the daemon's and might not react to the SIGTERM that stop sends. The calls for
        // SIGKILL and SIGSTOP fail, which does no harm as these cannot be changed.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        auto redirect = [&](int target, const char* path, int flags) {
            int fd = ::open(path, flags | O_CLOEXEC, 0644);
            if (fd < 0) fail(errno);
            if (::dup2(fd, target) < 0) fail(errno);
            ::close(fd);
        };
        redirect(STDIN_FILENO, "/dev/null", O_RDONLY);
        redirect(STDOUT_FILENO, plan.standardOut.c_str(), O_WRONLY | O_APPEND | O_CREAT);
        redirect(STDERR_FILENO, plan.standardError.c_str(), O_WRONLY | O_APPEND | O_CREAT);
        if (!plan.directory.empty() && ::chdir(plan.directory.c_str()) != 0) fail(errno);
        if (plan.programFd >= 0) {
            // Kept open across the exec (in this process only), so that the interpreter of a
            // script can read it through /dev/fd.
            if (::fcntl(plan.programFd, F_SETFD, 0) != 0) fail(errno);
            ::syscall(SYS_execveat, plan.programFd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
        } else {
            ::execve(plan.program.c_str(), argv.data(), envp.data());
        }
        fail(errno);
    }
    ::close(report[1]);
    // The parent's write end has to be closed before this read, or the pipe would never report its
    // end after a good exec.
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == ssize_t(sizeof err)) {
        // The failed child is reaped here because start creates its waiting thread only after a
        // success; otherwise a zombie would remain.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return err;
    }
    return 0;
}

const platform::log::Logger& launchdLog() {
    static const platform::log::Logger logger("macsim", "launchd");
    return logger;
}

// Takes a raw wait status, not an exit code: 256 reads as exited with status 1, and 15 as killed
// by signal 15.
std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

// Whether something accepts connections at the service's socket in the system domain.
bool serviceAnswers(const std::string& name) {
    // An exception, such as one for a path that cannot be formed, counts as no answer, so demand
    // just looks again until its deadline.
    try {
        auto path = platform::xpc::serviceSocketPath(name, true, 0);
        platform::xpc::DirectoryHandle dir(path.parent_path());
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        auto entry = dir.entryPath(name);
        std::memcpy(addr.sun_path, entry.c_str(), entry.size() + 1);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Held by a shared_ptr so that waiting threads, timers and queued work can keep weak pointers to
// it: whatever arrives after the Launchd is gone finds nothing to lock and returns.
struct Launchd::State : std::enable_shared_from_this<Launchd::State> {
    struct Job {
        LaunchJob definition;
        // 0 while no process runs; start, stop and the restart all decide by it.
        pid_t pid = 0;
        // Taken from the queue's clock at the last successful spawn; scheduleRestart measures the
        // running time from it.
        dispatch::Clock::TimePoint startedAt{};
        int runs = 0;
        // A raw wait status as waitpid gives it, also for a start that failed; empty until the
        // first run has ended or failed.
        std::optional<int> lastExit;
        // Once set it stays set: the job is not started again and is dropped from the table when
        // its process ends.
        bool bootingOut = false;
        // Set while a restart waits on the queue, so that a second one is not scheduled and a
        // demand does not start the job early.
        bool restartPending = false;
        std::uint64_t generation = 0;  // tells a restart scheduled for an earlier load apart
    };

    // Must stay declared before the queue, whose initialiser takes the clock out of it.
    Options options;
    dispatch::Queue queue;
    std::map<std::string, Job> jobs;  // touched on the queue only
    // Counts up for each load and is not reused, so two loads of the same label can be told apart.
    std::uint64_t nextGeneration = 1;

    explicit State(Options o) : options(std::move(o)), queue("macsim.launchd", options.clock) {}

    // Every change of a job bumps a counter that waiting callers watch.
    std::mutex changeMutex;
    std::condition_variable changeCv;
    std::uint64_t changeCount = 0;

    // The mutex is released before the notify and before onChange, so a callback that comes back
    // to code taking changeMutex does not lock it twice.
    void changed() {
        {
            std::lock_guard lock(changeMutex);
            ++changeCount;
        }
        changeCv.notify_all();
        if (options.onChange) options.onChange();
    }

    // Waits until `predicate` holds, looking again after each change. `predicate` may use the
    // queue (no lock is held while it runs).
    template <class P>
    bool waitUntil(P predicate, std::chrono::steady_clock::time_point deadline) {
        // The counter is read before the predicate runs, so a change in between is not missed. If
        // it was 4 and a job ends while the predicate looks, it is 5 by the time of the wait,
        // which returns at once for another look. When the deadline passes, the predicate is asked
        // one last time.
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard lock(changeMutex);
                seen = changeCount;
            }
            if (predicate()) return true;
            std::unique_lock lock(changeMutex);
            if (!changeCv.wait_until(lock, deadline, [&] { return changeCount != seen; }))
                return predicate();
        }
    }

    // On the queue.
    void start(Job& job) {
        const auto& definition = job.definition;
        std::string program;
        try {
            program = platform::macPath(definition.program).string();
        } catch (const std::exception& e) {
            launchdLog().error("cannot start " + definition.label + ": " + e.what());
            return;
        }
        // A job without a log path, or with one that cannot be mapped into the Mac's root, writes
        // to /dev/null and still starts.
        auto logTarget = [&](const std::optional<std::string>& macLog) {
            std::string target = "/dev/null";
            if (macLog) {
                try {
                    target = platform::macPath(*macLog).string();
                } catch (const std::exception&) {
                }
            }
            return target;
        };
        SpawnPlan plan;
        plan.program = program;
        // Root runs it: the file found beneath the disk held, never through a link.
        plan.programFd = platform::openMacFile(definition.program, O_PATH);
        if (plan.programFd < 0) {
            launchdLog().error("cannot start " + definition.label + " (" + definition.program +
                               "): " + std::strerror(errno));
            // Builds the wait status a process exiting with 78 would leave (78 << 8, which is
            // 19968), so describeExit can read it like a real one.
            job.lastExit = W_EXITCODE(78, 0);
            scheduleRestart(job);
            return;
        }
        plan.standardOut = logTarget(definition.standardOutPath);
        plan.standardError = logTarget(definition.standardErrorPath);
        if (auto root = platform::macRoot()) plan.directory = root->string();

        // Jobs find the Mac they run on through the environment.
        std::map<std::string, std::string> env;
        // The map makes later sources replace earlier ones: the daemon's own environment, then the
        // Mac's root, then options.environment. Entries are split at the first equals sign, so
        // A=b=c gives A the value b=c, and an entry without one is dropped.
        for (char** e = environ; *e != nullptr; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        if (auto root = platform::macRoot())
            env[std::string(platform::kMacRootEnvironmentVariable)] = root->string();
        for (const auto& [k, v] : options.environment) env[k] = v;
        for (const auto& [k, v] : env) plan.environment.push_back(k + "=" + v);
        plan.arguments = definition.arguments;

        pid_t pid = 0;
        // Returns only once the exec has succeeded or failed. The child has its own copy of
        // programFd, so ours can be closed straight after.
        int rc = spawnJob(plan, pid);
        ::close(plan.programFd);
        if (rc != 0) {
            launchdLog().error("cannot start " + definition.label + " (" + definition.program +
                               "): " + std::strerror(rc));
            job.lastExit = W_EXITCODE(78, 0);  // like a configuration error
            scheduleRestart(job);
            return;
        }
        // The pid is stored before the waiting thread exists, so even a process that ends at once
        // is recognised by the comparison in exited.
        job.pid = pid;
        job.startedAt = queue.clock()->now();
        ++job.runs;
        launchdLog().info("started " + definition.label + " as process " + std::to_string(pid));
        changed();

        // The thread is detached and may outlive the Launchd, so it holds a weak pointer and its
        // own copies of pid and label. It reaps the process in any case, but reports the end only
        // if the State is still there.
        std::weak_ptr<State> weak = weak_from_this();
        std::string label = definition.label;
        std::thread([weak, pid, label] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            auto self = weak.lock();
            if (!self) return;
            self->queue.async([weak, pid, label, status] {
                if (auto s = weak.lock()) s->exited(label, pid, status);
            });
        }).detach();
    }

    // On the queue.
    void exited(const std::string& label, pid_t pid, int status) {
        auto it = jobs.find(label);
        // Drops a report for a label that is gone or that now belongs to another process.
        if (it == jobs.end() || it->second.pid != pid) return;
        Job& job = it->second;
        // Cleared before a restart is scheduled, since the scheduled work starts the job only when
        // pid is 0.
        job.pid = 0;
        job.lastExit = status;
        launchdLog().notice(label + " (process " + std::to_string(pid) + ") " +
                            describeExit(status));
        // A job on its way out is dropped whatever its KeepAlive says, and the change this reports
        // is what bootout and stopAll wait for. The job reference is no longer valid after forget.
        if (job.bootingOut) {
            forget(label);
            return;
        }
        scheduleRestart(job);
        changed();
    }

    // On the queue.
    void scheduleRestart(Job& job) {
        // Called after every exit and failed start; a job without KeepAlive stays loaded but idle,
        // until startOnDemand finds it.
        if (!job.definition.keepAlive || job.bootingOut || job.restartPending) return;
        auto clock = queue.clock();
        auto ran = clock->now() - job.startedAt;
        auto throttle =
            std::chrono::duration_cast<dispatch::Clock::Duration>(options.throttleInterval);
        // The throttle counts from the start, not from the exit. With a throttle interval of 10 s,
        // a job that ran 3 s waits another 7 s, and one that ran 12 s waits none.
        auto wait = ran < throttle ? throttle - ran : dispatch::Clock::Duration::zero();
        job.restartPending = true;
        if (wait > dispatch::Clock::Duration::zero()) {
            launchdLog().notice(
                "restarting " + job.definition.label + " in " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(wait).count()) +
                " ms (it ran only briefly)");
        }
        // The job is looked up again by label when the time comes, as it may have been unloaded.
        // If it was loaded as generation 1, booted out during the wait and loaded again as 2, the
        // old restart finds 2 and leaves the new job alone.
        std::weak_ptr<State> weak = weak_from_this();
        std::string label = job.definition.label;
        std::uint64_t generation = job.generation;
        queue.asyncAfter(wait, [weak, label, generation] {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->jobs.find(label);
            if (it == self->jobs.end() || it->second.generation != generation) return;
            // Cleared before start, because a start that fails calls scheduleRestart again, and
            // that returns at once while the flag is set.
            it->second.restartPending = false;
            if (it->second.pid == 0 && !it->second.bootingOut) self->start(it->second);
            self->changed();
        });
    }

    JobStatus statusOf(const Job& job) const {
        JobStatus s;
        s.job = job.definition;
        if (job.pid != 0) s.pid = job.pid;
        s.runs = job.runs;
        s.lastExitStatus = job.lastExit;
        s.restartPending = job.restartPending;
        return s;
    }

    // On the queue: SIGTERM now, SIGKILL if the process still runs after the exit timeout; the
    // job is forgotten when the process has ended (or at once when none runs).
    void stop(Job& job) {
        // Set before the signal goes out, so that the exit it causes ends in forget and not in a
        // restart.
        job.bootingOut = true;
        if (job.pid == 0) {
            forget(job.definition.label);
            return;
        }
        pid_t pid = job.pid;
        ::kill(pid, SIGTERM);
        std::weak_ptr<State> weak = weak_from_this();
        std::string label = job.definition.label;
        std::uint64_t generation = job.generation;
        // The timer's callback does not touch the table itself but posts to the queue, where the
        // jobs may be read. SIGKILL follows only if the same load of the job still has the same
        // pid; a job that has ended in the meantime, or was loaded anew, is left alone. The ids
        // are kept so that stopAll can cancel the timers.
        killTimers.push_back(options.clock->schedule(
            options.clock->now() +
                std::chrono::duration_cast<dispatch::Clock::Duration>(options.exitTimeout),
            [weak, label, pid, generation](dispatch::Clock::Hold) {
                auto self = weak.lock();
                if (!self) return;
                self->queue.async([weak, label, pid, generation] {
                    auto s = weak.lock();
                    if (!s) return;
                    auto it = s->jobs.find(label);
                    if (it == s->jobs.end() || it->second.generation != generation ||
                        it->second.pid != pid)
                        return;
                    launchdLog().error(label + " (process " + std::to_string(pid) +
                                       ") did not end after SIGTERM; killing it");
                    ::kill(pid, SIGKILL);
                });
            }));
    }

    // On the queue.
    void forget(const std::string& label) {
        if (jobs.erase(label) == 0) return;
        launchdLog().info("booted out " + label);
        changed();
    }

    std::vector<std::uint64_t> killTimers;
};

Launchd::Launchd(Options options) {
    // Both defaults are filled in before the State is made: its queue is built on this clock, and
    // bootstrap reads rootUid without a check.
    if (!options.clock) options.clock = dispatch::defaultClock();
    if (!options.rootUid) options.rootUid = platform::macRootUid();
    state_ = std::make_shared<State>(std::move(options));
}

Launchd::~Launchd() {
    // Blocks until the jobs have ended, or until the grace and the wait after the kill have run
    // out.
    stopAll(state_->options.exitTimeout);
}

void Launchd::bootstrap(const std::string& plistMacPath) {
    LaunchJob definition;
    // The file is read outside the queue, so a slow disk or a bad list does not hold up the other
    // jobs.
    try {
        definition = readLaunchDaemonPlist(plistMacPath, *state_->options.rootUid);
    } catch (const Error& e) {
        throw LaunchdError(LaunchdError::kBadPropertyList, e.what());
    }
    state_->queue.sync([&] {
        // A label still counts as loaded while its job is being booted out, so a reload has to
        // wait until the old process is gone.
        if (state_->jobs.count(definition.label) != 0) {
            throw LaunchdError(LaunchdError::kAlreadyLoaded,
                               "The service " + definition.label + " is already loaded");
        }
        // A service name may belong to one job only, since startOnDemand takes the first job that
        // lists it. The whole check comes before the job is stored, so a refused list leaves the
        // table as it was.
        for (const auto& [label, job] : state_->jobs) {
            for (const auto& service : definition.machServices) {
                for (const auto& other : job.definition.machServices) {
                    if (service == other) {
                        throw LaunchdError(
                            LaunchdError::kAlreadyLoaded,
                            "The service name " + service + " already belongs to " + label);
                    }
                }
            }
        }
        State::Job job;
        job.definition = definition;
        job.generation = state_->nextGeneration++;
        // The job goes into the table before it is started: its exit and its restarts are found by
        // label there, and start needs the stored job, not the local one.
        auto& stored = state_->jobs.emplace(definition.label, std::move(job)).first->second;
        launchdLog().info("loaded " + definition.label + " from " + plistMacPath);
        // launchd starts a kept-alive job at once, as it does one that runs at load.
        if (definition.runAtLoad || definition.keepAlive) state_->start(stored);
        state_->changed();
    });
}

void Launchd::beginBootout(const std::string& label) {
    state_->queue.sync([&] {
        auto it = state_->jobs.find(label);
        // A job already on its way out is reported as not found, so a second bootout fails instead
        // of signalling the process again.
        if (it == state_->jobs.end() || it->second.bootingOut) {
            throw LaunchdError(LaunchdError::kNotFound, "Could not find the service " + label);
        }
        state_->stop(it->second);
    });
}

void Launchd::bootout(const std::string& label) {
    // Throws for an unknown label before any waiting begins.
    beginBootout(label);
    // The job is gone once its process has been reaped (the kill timer sees to a stubborn one).
    state_->waitUntil([&] { return !status(label).has_value(); },
                      std::chrono::steady_clock::time_point::max());
}

void Launchd::stopAll(std::chrono::milliseconds grace) {
    std::vector<pid_t> pids;
    state_->queue.sync([&] {
        for (auto& [label, job] : state_->jobs) {
            // Set on idle jobs too, so that neither a pending restart nor a demand can start one
            // while the others are ending.
            job.bootingOut = true;
            if (job.pid != 0) {
                pids.push_back(job.pid);
                ::kill(job.pid, SIGTERM);
            }
        }
    });
    auto allEnded = [&] {
        return state_->queue.sync([&] {
            // Jobs that had a process vanish from the table as they end; idle ones stay in it with
            // pid 0 and do not hold up the wait.
            for (auto& [label, job] : state_->jobs) {
                if (job.pid != 0) return false;
            }
            return true;
        });
    };
    // The grace runs in real time, not on options.clock, which only drives the queue and the kill
    // timers. The second wait gives the killed processes up to 10 s to be reaped and reported.
    if (!state_->waitUntil(allEnded, std::chrono::steady_clock::now() + grace)) {
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        state_->waitUntil(allEnded, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    }
    state_->queue.sync([&] {
        // Timers that have not fired are cancelled before the table is emptied, since their jobs
        // are dealt with by now.
        for (auto id : state_->killTimers) state_->options.clock->cancel(id);
        state_->killTimers.clear();
        state_->jobs.clear();
    });
}

std::optional<Launchd::JobStatus> Launchd::status(const std::string& label) const {
    // Answers a copy made on the queue, which stays usable after the job has changed or gone. A
    // job being booted out still has a status, and bootout waits for that to disappear.
    return state_->queue.sync([&]() -> std::optional<JobStatus> {
        auto it = state_->jobs.find(label);
        if (it == state_->jobs.end()) return std::nullopt;
        return state_->statusOf(it->second);
    });
}

std::vector<Launchd::JobStatus> Launchd::jobs() const {
    return state_->queue.sync([&] {
        std::vector<JobStatus> out;
        for (const auto& [label, job] : state_->jobs) out.push_back(state_->statusOf(job));
        return out;
    });
}

std::string Launchd::describe(const std::string& label) const {
    auto s = status(label);
    if (!s)
        throw LaunchdError(LaunchdError::kNotFound,
                           "Could not find the service \"" + label + "\" in the system domain");
    std::ostringstream out;
    out << "system/" << label << " = {\n";
    // A live process comes first; without one, a restart still held back by the throttle is told
    // apart from a job that is simply idle.
    out << "\tstate = "
        << (s->pid              ? "running"
            : s->restartPending ? "waiting to restart"
                                : "not running")
        << "\n";
    out << "\tprogram = " << s->job.program << "\n";
    if (s->pid) out << "\tpid = " << *s->pid << "\n";
    out << "\truns = " << s->runs << "\n";
    if (s->lastExitStatus) out << "\tlast exit = " << describeExit(*s->lastExitStatus) << "\n";
    out << "\tkeepalive = " << (s->job.keepAlive ? "true" : "false") << "\n";
    if (s->job.standardErrorPath) out << "\tstderr path = " << *s->job.standardErrorPath << "\n";
    out << "\tendpoints = {\n";
    for (const auto& service : s->job.machServices) out << "\t\t\"" << service << "\"\n";
    out << "\t}\n}\n";
    return out.str();
}

bool Launchd::startOnDemand(const std::string& serviceName) {
    return state_->queue.sync([&] {
        for (auto& [label, job] : state_->jobs) {
            for (const auto& service : job.definition.machServices) {
                if (service != serviceName) continue;
                // A job that waits for its restart is left to it, so demand cannot get round the
                // throttle.
                if (job.pid == 0 && !job.bootingOut && !job.restartPending) {
                    state_->start(job);
                    state_->changed();
                }
                // True means that a loaded job owns the name and is not being unloaded, not that
                // its process runs or the start succeeded; demand finds that out by connecting.
                return !job.bootingOut;
            }
        }
        return false;
    });
}

bool Launchd::demand(const std::string& serviceName, std::chrono::milliseconds timeout) {
    if (!startOnDemand(serviceName)) return false;
    // The job binds its socket itself once it has started up; look until it answers.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks before checking the deadline, so even a timeout of 0 gets one try; with 100 ms it
        // looks about every 20 ms. The calling thread is blocked meanwhile, but the queue is not,
        // so the job's exits and restarts go on.
        if (serviceAnswers(serviceName)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tw::macsim
