#include "platform/mac/MacClock.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>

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

    explicit State(Options o) : options(std::move(o)) {}

    const Options options;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool running = false;

    std::map<Key, std::function<void(Hold)>> entries;
    std::unordered_map<std::uint64_t, TimePoint> deadlines;
    std::uint64_t nextToken = 1;
    // The deadline the thread sleeps towards; it looks at the schedule again by then (max while
    // it has nothing to wait for, min while it is not asleep).
    TimePoint plannedFirst = TimePoint::min();

    // What was last read of the file; all guarded by `mutex`, refreshed from const readers.
    mutable std::optional<FileIdentity> identity;
    mutable std::optional<Host::time_point> lastRead;
    mutable std::optional<MacClockLine> line;
    mutable std::string problem;  // the last reason not to follow the file, said once
    // Added to the source's time so that switching sources never goes back.
    mutable Duration offset{0};
    mutable std::optional<TimePoint> lastAnswer;

    TimePoint raw(Host::time_point host) const { return line ? line->macTime(host) : host; }

    // Takes `next` as the source from `host` on, keeping the time where it stood if the new
    // source is behind it.
    void follow(std::optional<MacClockLine> next, Host::time_point host) const {
        // The same daemon's next line continues its time: a reading taken in the moment before
        // it was published may be a hair ahead, and the clock waits for that rather than carry
        // the difference along for good.
        const bool continues = line && next && line->daemonPid == next->daemonPid &&
                               next->generation > line->generation;
        line = std::move(next);
        if (!lastAnswer || continues) return;
        offset = std::max(Duration::zero(), *lastAnswer - raw(host));
    }

    void giveUp(std::string reason, Host::time_point host) const {
        if (reason != problem) {
            clockLog().error("The Mac's clock " + options.file.string() + " is not followed (" +
                             reason + "); following this machine's clock");
            problem = std::move(reason);
        }
        if (line) follow(std::nullopt, host);
    }

    // Looks at the file on every reading of the time, so a new line counts from the moment it
    // is published, and reads it when it was replaced. A replacement can reuse the inode within
    // one tick of the file system's coarse clock and look unchanged, so the file is also read
    // again once per `recheck` whatever it looks like.
    void refresh(Host::time_point host) const {
        struct stat st {};
        if (::lstat(options.file.c_str(), &st) != 0) {
            const int error = errno;
            identity.reset();
            if (error != ENOENT) {
                giveUp(std::string("it cannot be read: ") + std::strerror(error), host);
                return;
            }
            // No Mac running: the system's clock, quietly, as on any machine without one.
            if (line) {
                clockLog().notice("The Mac's clock " + options.file.string() +
                                  " went away; following this machine's clock");
                follow(std::nullopt, host);
            }
            problem.clear();
            return;
        }
        const FileIdentity seen = identityOf(st);
        if (identity == seen && lastRead && host - *lastRead < options.recheck) return;
        identity = seen;
        lastRead = host;
        std::string reason;
        auto next = read(reason);
        // Signal 0 only asks whether the process exists; a daemon of another user answers EPERM.
        if (next && ::kill(pid_t(next->daemonPid), 0) != 0 && errno == ESRCH) {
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

    std::optional<MacClockLine> read(std::string& reason) const {
        int fd = ::open(options.file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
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
        return std::chrono::duration_cast<Host::duration>(std::chrono::duration<double, std::nano>(
                   std::chrono::duration<double, std::nano>(left).count() / line->speed)) +
               Host::duration(1);
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (entries.empty()) {
                plannedFirst = TimePoint::max();
                wake.wait(lock);
                continue;
            }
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
            // Woken in time for the deadline at the present speed, and often enough to notice a
            // new speed or an advance.
            Host::duration wait = options.recheck;
            if (auto due = hostWait(first->first.first - now)) wait = std::min(wait, *due);
            plannedFirst = first->first.first;
            wake.wait_for(lock, wait);
        }
    }
};

MacClock::MacClock(Options options) : state_(std::make_shared<State>(std::move(options))) {}

MacClock::~MacClock() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->entries.clear();
    state_->deadlines.clear();
    state_->wake.notify_all();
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
    return state_->nowLocked(Host::now());
}

Date MacClock::date() const {
    std::lock_guard lock(state_->mutex);
    const auto host = Host::now();
    state_->refresh(host);
    if (!state_->line) return std::chrono::system_clock::now();
    return state_->line->date(host);
}

std::uint64_t MacClock::schedule(TimePoint deadline, std::function<void(Hold)> fire) {
    std::lock_guard lock(state_->mutex);
    // The timer thread starts with the first timer: a program that only tells time has none.
    // It keeps the state alive, as a callback may drop the last reference to the clock.
    if (!state_->running) {
        state_->running = true;
        std::thread([state = state_] { state->run(); }).detach();
    }
    std::uint64_t token = state_->nextToken++;
    state_->entries.emplace(State::Key{deadline, token}, std::move(fire));
    state_->deadlines.emplace(token, deadline);
    // The thread waits for the earliest deadline it knew (or its next look at the Mac's line); a
    // later deadline changes nothing for it, so it is woken only for an earlier one. A cancel
    // does not wake it either: most timers are reply limits, cancelled one per request.
    if (deadline < state_->plannedFirst) state_->wake.notify_all();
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

bool MacClock::followsMac() const {
    std::lock_guard lock(state_->mutex);
    state_->refresh(Host::now());
    return state_->line.has_value();
}

void useMacClock() {
    if (auto clock = MacClock::ofThisMac()) dispatch::setDefaultClock(clock);
}

}  // namespace tw::platform::mac
