#include "platform/mac/MacClock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Error.hpp"
#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacClockFile.hpp"

namespace tw::platform::mac {

namespace {

using Host = std::chrono::steady_clock;

// What tells one version of the file from the next without reading it: every publication
// renames a new file over the old one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modified = 0;
    long long changed = 0;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const struct stat& st) {
    auto nanoseconds = [](const timespec& t) {
        return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
    };
    return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

const log::Logger& clockLog() {
    static const log::Logger logger("platform", "clock");
    return logger;
}

}  // namespace

struct MacClock::State {
    using Key = std::pair<TimePoint, std::uint64_t>;

    explicit State(Options o)
        : options(std::move(o)),
          folder(options.file.parent_path()),
          fileName(options.file.filename().string()) {}

    ~State() {
        for (int fd : {notifyFd, wakeFd, daemonFd}) {
            if (fd >= 0) ::close(fd);
        }
    }

    const Options options;
    const std::filesystem::path folder;
    const std::string fileName;
    mutable std::mutex mutex;
    bool stopping = false;
    // The thread that fires the timers and hears from the kernel; started by the first use.
    mutable bool started = false;
    mutable bool running = false;

    std::map<Key, std::function<void(Hold)>> entries;
    std::unordered_map<std::uint64_t, TimePoint> deadlines;
    std::uint64_t nextToken = 1;
    // The deadline the thread sleeps towards; it looks at the schedule again by then (max while
    // it has nothing to wait for, min while it is not asleep).
    mutable TimePoint plannedFirst = TimePoint::min();

    // What the kernel tells the thread: changes in the file's folder (the daemon renames each new
    // line over the file, so the folder is watched, not the file) and the end of the line's
    // daemon. While both are heard the file is read only after a change, and a reading of the
    // time costs no system call; otherwise (no inotify, no folder yet, a daemon that cannot be
    // watched) the file is looked at on every reading, as a last resort.
    mutable int notifyFd = -1;
    mutable int folderWatch = -1;
    mutable int wakeFd = -1;
    // Touched by the thread alone: the pidfd of the daemon of the line followed.
    int daemonFd = -1;
    std::int64_t watchedDaemon = 0;
    mutable bool daemonUnwatchable = false;
    // The file changed (or the daemon ended) since it was last read.
    mutable bool stale = true;
    // The line whose daemon was seen to end: not followed again, even while the ended process
    // has not been reaped yet and so still answers signal 0.
    mutable std::optional<MacClockLine> orphaned;

    // What was last read of the file; all guarded by `mutex`, refreshed from const readers.
    mutable std::optional<FileIdentity> identity;
    mutable std::optional<Host::time_point> lastRead;
    mutable std::optional<MacClockLine> line;
    mutable std::string problem;  // the last reason not to follow the file, said once
    // Added to the source's time so that switching sources never goes back.
    mutable Duration offset{0};
    mutable std::optional<TimePoint> lastAnswer;
    // How many times a line of another daemon than the one followed before was taken: each is a
    // Mac that started. Those observing it and how many starts each has been told of.
    mutable std::uint64_t macStarts = 0;
    mutable std::optional<MacClockLine> lastFollowed;
    struct MacObserver {
        std::function<void()> tell;
        std::uint64_t told = 0;
    };
    std::map<std::uint64_t, MacObserver> macObservers;
    std::uint64_t nextObserver = 1;
    // The Mac's date when its line was last left, and when: a Mac that is not running keeps
    // its date running at real time, as its daemon takes it up again at its next start. This
    // machine's date, which may be days behind a Mac that ran fast, would set it back.
    mutable std::optional<std::pair<Date, Host::time_point>> leftDate;

    TimePoint raw(Host::time_point host) const { return line ? line->macTime(host) : host; }

    bool told() const { return folderWatch >= 0 && !daemonUnwatchable; }

    // Starts the thread at the first use of the clock, with its watch set before the file is
    // first read, so that no change is missed in between. Answers whether the thread runs: where
    // it cannot start, the time is still told (looking at the file on every reading), but no
    // timer fires.
    bool start(const std::shared_ptr<State>& self) const {
        if (started) return running;
        started = true;
        try {
            wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (wakeFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
            if (options.watch) {
                notifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
                if (notifyFd < 0) {
                    clockLog().notice("The Mac's clock " + options.file.string() +
                                      " is looked at on every reading: no change notifications (" +
                                      std::strerror(errno) + ")");
                }
                watchFolder();
            }
            std::thread([self] { self->run(); }).detach();
            running = true;
        } catch (const std::system_error& e) {
            clockLog().error(std::string("The Mac's clock cannot start its thread (") + e.what() +
                             "); it looks at its file on every reading and fires no timer");
            if (notifyFd >= 0) ::close(notifyFd);
            notifyFd = -1;
            folderWatch = -1;
        }
        return running;
    }

    void watchFolder() const {
        if (notifyFd < 0 || folderWatch >= 0) return;
        constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ONLYDIR;
        folderWatch = ::inotify_add_watch(notifyFd, folder.c_str(), mask);
        // Whatever happened before the watch was set has not been heard.
        if (folderWatch >= 0) stale = true;
    }

    void wakeThread() const {
        if (wakeFd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }

    // Takes `next` as the source from `host` on, keeping the time where it stood if the new
    // source is behind it.
    void follow(std::optional<MacClockLine> next, Host::time_point host) const {
        // The same daemon's next line continues its time: a reading taken in the moment before
        // it was published may be a hair ahead, and the clock waits for that rather than carry
        // the difference along for good.
        const bool continues = line && next && line->daemonPid == next->daemonPid &&
                               next->generation > line->generation;
        const std::int64_t daemonBefore = line ? line->daemonPid : 0;
        // Another daemon, or the same process number with its count of lines begun again; not
        // the last line again after a moment it could not be read.
        if (next && (!lastFollowed || lastFollowed->daemonPid != next->daemonPid ||
                     next->generation < lastFollowed->generation ||
                     (next->generation == lastFollowed->generation && *next != *lastFollowed))) {
            ++macStarts;
        }
        if (next) lastFollowed = next;
        if (line && !next) leftDate.emplace(line->date(host), host);
        line = std::move(next);
        // The thread watches the daemon of the line followed.
        if ((line ? line->daemonPid : 0) != daemonBefore) wakeThread();
        if (!lastAnswer || continues) return;
        offset = std::max(Duration::zero(), *lastAnswer - raw(host));
    }

    void giveUp(std::string reason, Host::time_point host) const {
        if (reason != problem) {
            clockLog().error("The Mac's clock " + options.file.string() + " is not followed (" +
                             reason + "); its time runs on at real time");
            problem = std::move(reason);
        }
        if (line) follow(std::nullopt, host);
    }

    void wentAway(Host::time_point host) const {
        // No Mac running: its time runs on at real time from where it stood, quietly.
        if (line) {
            clockLog().notice("The Mac's clock " + options.file.string() +
                              " went away; its time runs on at real time");
            follow(std::nullopt, host);
        }
        problem.clear();
    }

    // Brings the line up to date with the file. While the kernel tells of changes that is
    // nothing at all between changes. Otherwise the file is looked at on every reading, so a new
    // line counts from the moment it is published, and read when it was replaced; a replacement
    // can reuse the inode within one tick of the file system's coarse clock and look unchanged,
    // so it is also read again once per `recheck` whatever it looks like.
    void refresh(Host::time_point host) const {
        if (folderWatch < 0) watchFolder();
        if (told()) {
            if (!stale) return;
            stale = false;
            identity.reset();
            load(host);
            return;
        }
        struct stat st {};
        if (::lstat(options.file.c_str(), &st) != 0) {
            const int error = errno;
            identity.reset();
            if (error != ENOENT) {
                giveUp(std::string("it cannot be read: ") + std::strerror(error), host);
                return;
            }
            wentAway(host);
            return;
        }
        const FileIdentity seen = identityOf(st);
        if (identity == seen && lastRead && host - *lastRead < options.recheck) return;
        identity = seen;
        lastRead = host;
        load(host);
    }

    // Reads the file and follows what it says, with every check on it.
    void load(Host::time_point host) const {
        std::string reason;
        bool missing = false;
        auto next = read(reason, missing);
        if (missing) {
            wentAway(host);
            return;
        }
        // Signal 0 only asks whether the process exists; a daemon of another user answers EPERM.
        if (next &&
            (next == orphaned || (::kill(pid_t(next->daemonPid), 0) != 0 && errno == ESRCH))) {
            reason = "its daemon, process " + std::to_string(next->daemonPid) + ", no longer runs";
            next.reset();
        }
        if (!next) {
            giveUp(std::move(reason), host);
            return;
        }
        if (!line || !problem.empty()) {
            clockLog().info("Following the Mac's clock " + options.file.string());
        }
        problem.clear();
        if (line && *line == *next) return;
        follow(std::move(next), host);
    }

    std::optional<MacClockLine> read(std::string& reason, bool& missing) const {
        int fd = ::open(options.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            missing = errno == ENOENT;
            reason = std::string("it cannot be opened: ") + std::strerror(errno);
            return std::nullopt;
        }
        struct stat st {};
        std::string text;
        if (::fstat(fd, &st) != 0) {
            reason = std::string("it cannot be read: ") + std::strerror(errno);
        } else if (!S_ISREG(st.st_mode)) {
            reason = "it is not a regular file";
        } else if (st.st_uid != options.owner) {
            reason = "it belongs to uid " + std::to_string(st.st_uid) + ", not to the Mac's root";
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            reason = "others may write to it";
        } else if (std::size_t(st.st_size) > kMacClockFileMaxBytes) {
            reason = "it is larger than " + std::to_string(kMacClockFileMaxBytes) + " bytes";
        } else {
            char buffer[kMacClockFileMaxBytes + 1];
            std::size_t done = 0;
            for (;;) {
                ssize_t n = ::read(fd, buffer + done, sizeof buffer - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += std::size_t(n);
                if (done == sizeof buffer) break;
            }
            text.assign(buffer, done);
        }
        ::close(fd);
        if (!reason.empty()) return std::nullopt;
        if (text.size() > kMacClockFileMaxBytes) {
            reason = "it is larger than " + std::to_string(kMacClockFileMaxBytes) + " bytes";
            return std::nullopt;
        }
        return parseMacClockLine(text, reason);
    }

    TimePoint nowLocked(Host::time_point host) const {
        refresh(host);
        TimePoint t = raw(host) + offset;
        if (lastAnswer && t < *lastAnswer) t = *lastAnswer;
        lastAnswer = t;
        return t;
    }

    // How long this machine waits for the Mac's time to move on by `left`; none while the Mac's
    // time stands still.
    std::optional<Host::duration> hostWait(Duration left) const {
        if (!line) return left;
        if (line->manual) return std::nullopt;
        // Capped where a duration of nanoseconds would overflow: the deadline is planned again
        // when the cap is reached.
        const double ns =
            std::min(std::chrono::duration<double, std::nano>(left).count() / line->speed, 1e17);
        return std::chrono::duration_cast<Host::duration>(
                   std::chrono::duration<double, std::nano>(ns)) +
               Host::duration(1);
    }

    // Keeps a pidfd on the daemon of the line followed, so that its end is heard at once: a
    // daemon that was killed leaves its line behind, and under manual time nothing else would
    // ever move the clock on.
    void watchDaemon() {
        const std::int64_t wanted = line ? line->daemonPid : 0;
        if (wanted == watchedDaemon) {
            // Watched, known not to be watchable, or known to have ended already.
            if (wanted == 0 || daemonFd >= 0 || daemonUnwatchable || (orphaned && line == orphaned))
                return;
        }
        if (daemonFd >= 0) ::close(daemonFd);
        daemonFd = -1;
        watchedDaemon = wanted;
        daemonUnwatchable = false;
        if (wanted == 0) return;
#ifdef SYS_pidfd_open
        daemonFd = int(::syscall(SYS_pidfd_open, pid_t(wanted), 0));
#else
        errno = ENOSYS;
#endif
        if (daemonFd >= 0) return;
        if (errno == ESRCH) {
            daemonEnded();
        } else {
            // Without a pidfd the daemon is asked about whenever the file is looked at.
            daemonUnwatchable = true;
        }
    }

    void daemonEnded() {
        if (daemonFd >= 0) ::close(daemonFd);
        daemonFd = -1;
        if (line && line->daemonPid == watchedDaemon) orphaned = line;
        stale = true;
    }

    // Takes what the kernel queued for the folder's watch: only what concerns the file (or the
    // folder itself) makes it worth reading again.
    void takeNotifications() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(notifyFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + event->len;
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    stale = true;
                    continue;
                }
                if (event->wd != folderWatch) continue;
                if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) !=
                    0) {
                    // The folder went (the Mac's disk was removed, say): the file is looked at on
                    // every reading until a folder can be watched again.
                    if ((event->mask & IN_IGNORED) == 0) ::inotify_rm_watch(notifyFd, folderWatch);
                    folderWatch = -1;
                    stale = true;
                    continue;
                }
                if (event->len == 0 || fileName == event->name) stale = true;
            }
        }
    }

    // Tells the observers of the Macs that started since each was last told. The thread calls it
    // with the lock held, which it lets go while they run.
    void tellStartedMacs(std::unique_lock<std::mutex>& lock) {
        std::vector<std::function<void()>> due;
        for (auto& [id, observer] : macObservers) {
            if (observer.told == macStarts) continue;
            observer.told = macStarts;
            due.push_back(observer.tell);
        }
        if (due.empty()) return;
        lock.unlock();
        for (const auto& tell : due) tell();
        lock.lock();
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            // With someone to tell of a Mac that starts, a new line is taken as soon as it is
            // heard of, not at the next reading of the time.
            if (!macObservers.empty()) {
                refresh(Host::now());
                tellStartedMacs(lock);
                if (stopping) break;
            }
            watchDaemon();
            // How long the thread may sleep; none: until the kernel or a new timer wakes it.
            std::optional<Host::duration> wait;
            if (entries.empty()) {
                plannedFirst = TimePoint::max();
            } else {
                const TimePoint now = nowLocked(Host::now());
                auto first = entries.begin();
                if (first->first.first <= now) {
                    plannedFirst = TimePoint::min();
                    auto fire = std::move(first->second);
                    deadlines.erase(first->first.second);
                    entries.erase(first);
                    lock.unlock();
                    fire(nullptr);
                    fire = nullptr;
                    lock.lock();
                    continue;
                }
                // Woken in time for the deadline at the present speed; a new line wakes it
                // sooner and the deadline is planned again from it.
                wait = hostWait(first->first.first - now);
                // Without word from the kernel the line is looked at often enough to notice a
                // new speed or an advance.
                if (!told()) {
                    const Host::duration recheck = options.recheck;
                    wait = std::min(wait.value_or(recheck), recheck);
                }
                plannedFirst = first->first.first;
            }
            if (!macObservers.empty() && !told()) {
                const Host::duration recheck = options.recheck;
                wait = std::min(wait.value_or(recheck), recheck);
            }
            // The line read while planning may name another daemon.
            watchDaemon();
            pollfd fds[3] = {{wakeFd, POLLIN, 0}, {notifyFd, POLLIN, 0}, {daemonFd, POLLIN, 0}};
            timespec timeout{};
            if (wait) {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::max(*wait, Host::duration::zero()))
                                    .count();
                timeout.tv_sec = time_t(ns / 1'000'000'000);
                timeout.tv_nsec = long(ns % 1'000'000'000);
            }
            lock.unlock();
            // Negative descriptors are skipped by the kernel.
            const int ready = ::ppoll(fds, 3, wait ? &timeout : nullptr, nullptr);
            lock.lock();
            plannedFirst = TimePoint::min();
            if (ready <= 0) continue;
            if ((fds[0].revents & POLLIN) != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto n = ::read(wakeFd, &count, sizeof count);
            }
            if (fds[1].revents != 0) takeNotifications();
            // The pidfd is readable once its process has ended, reaped or not.
            if (fds[2].revents != 0 && fds[2].fd == daemonFd) daemonEnded();
        }
    }
};

MacClock::MacClock(Options options) : state_(std::make_shared<State>(std::move(options))) {}

MacClock::~MacClock() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->entries.clear();
    state_->deadlines.clear();
    state_->wakeThread();
}

std::shared_ptr<MacClock> MacClock::ofThisMac() {
    static auto* clock = [] {
        if (!macRoot()) return new std::shared_ptr<MacClock>();
        Options options;
        try {
            options.file = macPath(kMacClockMacPath);
        } catch (const std::exception& e) {
            clockLog().error(std::string("The Mac's clock cannot be found: ") + e.what() +
                             "; following this machine's clock");
            return new std::shared_ptr<MacClock>();
        }
        options.owner = macRootUid();
        return new std::shared_ptr<MacClock>(std::make_shared<MacClock>(std::move(options)));
    }();
    return *clock;
}

dispatch::Clock::TimePoint MacClock::now() const {
    std::lock_guard lock(state_->mutex);
    state_->start(state_);
    return state_->nowLocked(Host::now());
}

Date MacClock::date() const {
    std::lock_guard lock(state_->mutex);
    state_->start(state_);
    const auto host = Host::now();
    state_->refresh(host);
    if (state_->line) return state_->line->date(host);
    if (const auto& left = state_->leftDate) {
        return left->first + std::chrono::duration_cast<Date::duration>(host - left->second);
    }
    return std::chrono::system_clock::now();
}

std::uint64_t MacClock::schedule(TimePoint deadline, std::function<void(Hold)> fire) {
    std::lock_guard lock(state_->mutex);
    // The thread keeps the state alive, as a callback may drop the last reference to the clock.
    if (!state_->start(state_))
        throw tw::Error("The Mac's clock cannot set a timer: its thread did not start");
    std::uint64_t token = state_->nextToken++;
    state_->entries.emplace(State::Key{deadline, token}, std::move(fire));
    state_->deadlines.emplace(token, deadline);
    // The thread waits for the earliest deadline it knew (or its next look at the Mac's line); a
    // later deadline changes nothing for it, so it is woken only for an earlier one. A cancel
    // does not wake it either: most timers are reply limits, cancelled one per request.
    if (deadline < state_->plannedFirst) state_->wakeThread();
    return token;
}

void MacClock::cancel(std::uint64_t token) {
    // Declared before the lock, so the callback (and what it holds) goes after unlocking.
    std::function<void(Hold)> dropped;
    std::lock_guard lock(state_->mutex);
    auto it = state_->deadlines.find(token);
    if (it == state_->deadlines.end()) return;
    auto entry = state_->entries.find(State::Key{it->second, token});
    dropped = std::move(entry->second);
    state_->entries.erase(entry);
    state_->deadlines.erase(it);
}

observe::Subscription MacClock::observeMacStarts(std::function<void()> tell) {
    std::lock_guard lock(state_->mutex);
    if (!state_->start(state_))
        throw tw::Error(
            "The Mac's clock cannot tell of a Mac that starts: its thread did not start");
    // The line of this moment is the Mac as the observer finds it.
    state_->refresh(Host::now());
    const std::uint64_t id = state_->nextObserver++;
    state_->macObservers.emplace(id, State::MacObserver{std::move(tell), state_->macStarts});
    // Its next wait also looks at the line.
    state_->wakeThread();
    return observe::Subscription([weak = std::weak_ptr<State>(state_), id] {
        if (auto state = weak.lock()) {
            std::lock_guard guard(state->mutex);
            state->macObservers.erase(id);
        }
    });
}

bool MacClock::followsMac() const {
    return followedLine().has_value();
}

std::optional<MacClockLine> MacClock::followedLine() const {
    std::lock_guard lock(state_->mutex);
    state_->start(state_);
    state_->refresh(Host::now());
    return state_->line;
}

void useMacClock() {
    if (auto clock = MacClock::ofThisMac()) dispatch::setDefaultClock(clock);
}

}  // namespace tw::platform::mac
