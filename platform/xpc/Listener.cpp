#include "platform/xpc/Listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/security/Requirement.hpp"
#include "platform/xpc/CheckBudgets.hpp"
#include "platform/xpc/ConnectionAccess.hpp"
#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/RefusedProcesses.hpp"
#include "platform/xpc/RepeatedRefusals.hpp"
#include "platform/xpc/ServiceDirectory.hpp"

namespace tw::platform::xpc {

namespace {

const log::Logger& listenerLog() {
    static const log::Logger logger("platform", "xpc");
    return logger;
}

[[noreturn]] void fail(const std::string& sentence) {
    throw Error(sentence);
}

using SteadyClock = std::chrono::steady_clock;

// Why a client of a user whose share of checks is used up is refused, for the log and for the
// client.
const char* const kOverBudget = "its user's checks used up their share of the service's time";
const char* const kOverBudgetTold =
    "the service checked too many programs of its user lately; try again in a while";
const char* const kUserQueueFull = "too many connections of its user are waiting to be checked";

// One check, run on a thread of its own so that the checker can stop waiting for it at its
// deadline. The thread may outlive the listener: it holds only this.
struct RunningCheck {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<PeerVerdict> verdict;
    bool abandoned = false;
    // The listener is stopping: nobody waits for the verdict any more.
    bool cancelled = false;
    // Abandoned checks of the listener still running, this one among them once abandoned.
    std::shared_ptr<std::atomic<std::size_t>> abandonedCount;
};

// The listener whose checker runs on this thread, if any.
thread_local const void* tChecking = nullptr;

}  // namespace

struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
    std::string name;
    std::mutex mutex;
    std::weak_ptr<ListenerDelegate> delegate;
    std::optional<security::Requirement> requirement;
    bool resumed = false;
    bool invalidated = false;
    int listenFd = -1;
    std::unique_ptr<DirectoryHandle> folder;
    struct stat bound {};
    std::thread acceptThread;
    // Accepted sockets waiting for a checker, by user, and the checkers. A client chooses what
    // its check costs (its executable), so checks run side by side: one slow stranger holds up
    // nobody but itself. The users with clients waiting are served in turn, one check of each at
    // a time. A checker is started for a socket whose user finds none free and ends when nothing
    // is left that it may check, so a listener that nobody calls has no checker at all.
    struct Waiting {
        int fd;
        PeerCredentials peer;
    };
    struct UserTurn {
        std::deque<Waiting> waiting;
        bool checking = false;
    };
    std::map<uid_t, UserTurn> users;
    std::size_t waitingCount = 0;
    uid_t lastServed = 0;
    std::size_t checkers = 0;
    // Admitted connections still open, by user; shared with the connections, which may outlive
    // the listener.
    struct OpenConnections {
        std::mutex mutex;
        std::map<uid_t, std::size_t> byUser;
    };
    std::shared_ptr<OpenConnections> open = std::make_shared<OpenConnections>();
    std::chrono::milliseconds frameTimeLimit = kFrameTimeLimit;
    std::condition_variable checkersEnded;
    // Verdicts on the executables of clients already checked: a client that knocks again with
    // the same executable is not read and hashed again.
    PeerChecker checker = [verdicts = std::make_shared<CodeVerdicts>()](
                              int fd, const PeerCredentials& peer,
                              const security::Requirement& requirement,
                              const PeerCheckLimits& limits) {
        return checkPeerCode(fd, peer, requirement, limits, verdicts.get());
    };
    std::chrono::milliseconds checkTimeLimit = PeerCheckLimits::kTimeLimit;
    std::set<std::shared_ptr<RunningCheck>> running;
    std::shared_ptr<std::atomic<std::size_t>> abandonedChecks =
        std::make_shared<std::atomic<std::size_t>>(0);
    // A refused client may knock again and again; the log says the same refusal once a while.
    std::mutex refusalsMutex;
    RepeatedRefusals refusals;
    // Each user's share of the checks' time, and the processes refused lately. This process's
    // own user has no share to use up.
    const uid_t ownUser = ::geteuid();
    CheckBudgets budgets;
    RefusedProcesses refusedProcesses;
    // Clients of users whose share was used up, waiting for their pause to end before they are
    // refused, oldest first (all wait as long). Only the accepting thread touches them.
    struct Paused {
        int fd;
        PeerCredentials peer;
        SteadyClock::time_point until;
        // Why it is refused, for the log and for the client.
        const char* why;
        const char* told;
    };
    std::deque<Paused> paused;
    std::map<uid_t, std::size_t> pausedByUser;
    std::size_t maxPaused = kMaxPaused;

    explicit Impl(std::string n) : name(std::move(n)) {}

    ~Impl() { stop(); }

    void bind() {
        if (!isValidServiceName(name)) fail("\"" + name + "\" is not a valid service name");
        bool system = runningAsMacRoot();
        auto path = macPath(domainDirectory(system, ::geteuid()));
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) fail("Couldn't create the service folder " + path.string() + ": " + ec.message());
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            fail("Couldn't look at the service folder " + path.string());
        // Whoever can write the folder could put their own socket in our service's place.
        if (st.st_uid != ::geteuid()) {
            fail("The service folder " + path.string() + " belongs to user " +
                 std::to_string(st.st_uid) + ", not to this process's user");
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(path.c_str(), 0755) != 0) {
            fail("The service folder " + path.string() + " is writable by others");
        }
        folder = std::make_unique<DirectoryHandle>(path);

        struct stat existing {};
        if (::fstatat(folder->fd(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISSOCK(existing.st_mode) && somebodyListens()) {
                fail("Another process already serves " + name);
            }
            if (S_ISDIR(existing.st_mode) || ::unlinkat(folder->fd(), name.c_str(), 0) != 0) {
                fail("Couldn't remove the stale socket of " + name);
            }
        }

        // Not blocking: the accepting thread also ends the pauses of clients it holds, so it
        // waits for a knock or the next pause's end, whichever comes first.
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0) fail(std::string("Couldn't create a socket: ") + std::strerror(errno));
        // Accepted sockets inherit it, so each message names its sender from the first on.
        passCredentials(listenFd);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string entry = folder->entryPath(name);
        std::memcpy(addr.sun_path, entry.c_str(), entry.size() + 1);
        if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            int err = errno;
            ::close(listenFd);
            listenFd = -1;
            fail("Couldn't bind the socket of " + name + ": " + std::strerror(err));
        }
        // Anyone may knock; the code-signing check decides who gets in.
        ::fchmodat(folder->fd(), name.c_str(), 0666, 0);
        ::fstatat(folder->fd(), name.c_str(), &bound, AT_SYMLINK_NOFOLLOW);
        if (::listen(listenFd, 128) != 0) {
            int err = errno;
            ::close(listenFd);
            listenFd = -1;
            fail("Couldn't listen on the socket of " + name + ": " + std::strerror(err));
        }
        // Paused clients hold a file each; they must leave room for everything else.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
            maxPaused = std::min<std::size_t>(kMaxPaused, files.rlim_cur / 4);
    }

    // Logs that the client `peer` was refused and why: a refusal of the same kind for the same
    // user at most once per interval, whichever process and executable it came from.
    void logRefusal(const PeerCredentials& peer, const std::string& why) {
        std::optional<std::string> line;
        {
            std::lock_guard lock(refusalsMutex);
            line = refusals.note(peer.uid, why,
                                 "refused a connection to " + name + " from process " +
                                     std::to_string(peer.pid) + " of user " +
                                     std::to_string(peer.uid) + ": " + why,
                                 SteadyClock::now());
        }
        if (line) listenerLog().notice(*line);
    }

    bool somebodyListens() const {
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string entry = folder->entryPath(name);
        std::memcpy(addr.sun_path, entry.c_str(), entry.size() + 1);
        bool listening = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(probe);
        return listening;
    }

    // Refuses the paused clients whose pause is over; answers how long until the next one's
    // ends, in milliseconds (-1 when none waits).
    int endPauses() {
        const auto now = SteadyClock::now();
        while (!paused.empty() && paused.front().until <= now) {
            const Paused p = paused.front();
            paused.pop_front();
            if (--pausedByUser[p.peer.uid] == 0) pausedByUser.erase(p.peer.uid);
            logRefusal(p.peer, p.why);
            detail::ConnectionAccess::refuseSocket(p.fd, p.told);
        }
        if (paused.empty()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(paused.front().until - now);
        return static_cast<int>(left.count());
    }

    // Holds a client that is refused without a check (its user's share of checks is used up,
    // or it has as many clients waiting as it may) until its pause ends; refuses it at once when
    // its user, or everyone, has as many paused as may.
    void pause(int fd, const PeerCredentials& peer, const char* why, const char* told) {
        std::size_t& mine = pausedByUser[peer.uid];
        if (mine >= kMaxPausedPerUser || paused.size() >= maxPaused) {
            if (mine == 0) pausedByUser.erase(peer.uid);
            logRefusal(peer, why);
            detail::ConnectionAccess::refuseSocket(fd, told);
            return;
        }
        ++mine;
        paused.push_back({fd, peer, SteadyClock::now() + kRefusalPause, why, told});
    }

    void acceptLoop() {
        for (;;) {
            pollfd knock{listenFd, POLLIN, 0};
            if (::poll(&knock, 1, endPauses()) == 0) continue;
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                {
                    std::lock_guard lock(mutex);
                    if (invalidated) return;
                }
                if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN ||
                    errno == EWOULDBLOCK)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of resources: give the process a moment instead of spinning.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                listenerLog().error("stopped accepting connections to " + name + ": " +
                                    std::strerror(errno));
                return;
            }
            auto peer = peerCredentials(fd);
            if (!peer) {
                ::close(fd);
                continue;
            }
            // A user whose share is used up costs no check, no thread and no place in the queue.
            if (peer->uid != ownUser && !budgets.mayCheck(peer->uid, SteadyClock::now())) {
                pause(fd, *peer, kOverBudget, kOverBudgetTold);
                continue;
            }
            const char* refusal = nullptr;
            bool pauseFirst = false;
            {
                std::lock_guard lock(mutex);
                if (invalidated) {
                    ::close(fd);
                    return;
                }
                UserTurn& user = users[peer->uid];
                if (user.waiting.size() >= kMaxWaitingPerUser) {
                    // A user with this many waiting knocks faster than it is checked: it waits
                    // before it hears so, as one over its share does.
                    refusal = kUserQueueFull;
                    pauseFirst = true;
                } else if (waitingCount >= kMaxWaitingConnections) {
                    refusal = "too many connections are waiting to be checked";
                } else {
                    user.waiting.push_back({fd, *peer});
                    ++waitingCount;
                    // Every checker takes sockets until none is left that it may check, so one
                    // more is started only while fewer than the limit run, and not for a user
                    // whose check runs (its checker takes this one next).
                    if (!user.checking && checkers < kMaxChecksInFlight && !startChecker()) {
                        user.waiting.pop_back();
                        --waitingCount;
                        refusal = "the service could not check it";
                    }
                }
                if (user.waiting.empty() && !user.checking) users.erase(peer->uid);
            }
            if (pauseFirst) {
                pause(fd, *peer, refusal, refusal);
            } else if (refusal != nullptr) {
                detail::ConnectionAccess::refuseSocket(fd, refusal);
            }
        }
    }

    // Caller holds `mutex`.
    bool startChecker() {
        try {
            std::thread([impl = shared_from_this()] { impl->checkLoop(); }).detach();
        } catch (const std::system_error& e) {
            listenerLog().error("couldn't start a check of a connection to " + name + ": " +
                                e.what());
            // The checkers that run take the socket in their turn.
            return checkers > 0;
        }
        ++checkers;
        return true;
    }

    // The next user in turn after the one served last with a client waiting and no check
    // running. Caller holds `mutex`.
    std::map<uid_t, UserTurn>::iterator nextTurn() {
        auto eligible = [](const auto& entry) {
            return !entry.second.checking && !entry.second.waiting.empty();
        };
        auto after = users.upper_bound(lastServed);
        auto it = std::find_if(after, users.end(), eligible);
        if (it != users.end()) return it;
        it = std::find_if(users.begin(), after, eligible);
        return it == after ? users.end() : it;
    }

    void checkLoop() {
        tChecking = this;
        for (;;) {
            Waiting next;
            {
                std::lock_guard lock(mutex);
                auto turn = invalidated ? users.end() : nextTurn();
                if (turn == users.end()) {
                    --checkers;
                    checkersEnded.notify_all();
                    return;
                }
                next = turn->second.waiting.front();
                turn->second.waiting.pop_front();
                turn->second.checking = true;
                --waitingCount;
                lastServed = turn->first;
            }
            handle(next.fd, next.peer);
            std::lock_guard lock(mutex);
            auto user = users.find(next.peer.uid);
            if (user != users.end()) {
                user->second.checking = false;
                if (user->second.waiting.empty()) users.erase(user);
            }
        }
    }

    // A place among the user's open connections, held until the connection ends; none when the
    // user has as many open as it may.
    std::shared_ptr<void> openSlot(uid_t uid) {
        std::lock_guard lock(open->mutex);
        std::size_t& count = open->byUser[uid];
        if (count >= kMaxConnectionsPerUser) return nullptr;
        ++count;
        // Not null, so that it tells a place from none; the deleter holds what it points to.
        return std::shared_ptr<void>(static_cast<void*>(open.get()), [open = open, uid](void*) {
            std::lock_guard lock(open->mutex);
            auto it = open->byUser.find(uid);
            if (it != open->byUser.end() && --it->second == 0) open->byUser.erase(it);
        });
    }

    // Checks the client `peer` and hands it to the delegate; its user is charged what that cost.
    void handle(int fd, const PeerCredentials& peer) {
        const auto started = SteadyClock::now();
        if (peer.uid == ownUser) {
            admit(fd, peer);
            return;
        }
        // Clients that waited in the queue while their user's share was used up are not checked.
        if (!budgets.mayCheck(peer.uid, started)) {
            logRefusal(peer, kOverBudget);
            detail::ConnectionAccess::refuseSocket(fd, kOverBudgetTold);
            return;
        }
        struct Charge {
            Impl& impl;
            uid_t user;
            SteadyClock::time_point started;
            ~Charge() {
                const auto now = SteadyClock::now();
                impl.budgets.charge(user, now - started, now);
            }
        } charge{*this, peer.uid, started};
        admit(fd, peer);
    }

    void admit(int fd, const PeerCredentials& peer) {
        const std::optional<PeerCredentials> creds = peer;
        auto slot = openSlot(peer.uid);
        if (!slot) {
            const std::string why = "its user has " + std::to_string(kMaxConnectionsPerUser) +
                                    " connections open already";
            logRefusal(peer, why);
            detail::ConnectionAccess::refuseSocket(fd, why);
            return;
        }
        std::optional<security::Requirement> req;
        std::shared_ptr<ListenerDelegate> d;
        {
            std::lock_guard lock(mutex);
            req = requirement;
            d = delegate.lock();
        }
        std::shared_ptr<const PeerPin> pin;
        if (req) {
            // A process refused lately, running the same program, is refused as it was then.
            const auto run = ProcessRun::of(peer);
            if (run) {
                if (auto known = refusedProcesses.find(*run, SteadyClock::now())) {
                    logRefusal(peer, known->reason);
                    detail::ConnectionAccess::refuseSocket(
                        fd, known->toldPeer.empty()
                                ? "it does not satisfy the service's code requirement"
                                : known->toldPeer);
                    return;
                }
            }
            auto checked = checkWithinDeadline(fd, *creds, *req);
            if (!checked) return;  // refused already
            auto& verdict = *checked;
            if (verdict.kind == PeerVerdict::Kind::refused && run) {
                refusedProcesses.remember(*run, {verdict.reason, verdict.toldPeer},
                                          SteadyClock::now());
            }
            if (verdict.kind != PeerVerdict::Kind::satisfied) {
                logRefusal(*creds, verdict.reason);
                // The client hears why, so that its user can be told: the reason is about its
                // own process and code.
                detail::ConnectionAccess::refuseSocket(
                    fd, verdict.toldPeer.empty()
                            ? "it does not satisfy the service's code requirement"
                            : verdict.toldPeer);
                return;
            }
            // The client writes nothing before it is admitted; what it wrote earlier was perhaps
            // written by the program its process ran before the one that was checked.
            int queued = 0;
            if (::ioctl(fd, FIONREAD, &queued) != 0 || queued != 0) {
                logRefusal(*creds, "it wrote before it was admitted");
                detail::ConnectionAccess::refuseSocket(fd, "it wrote before it was admitted");
                return;
            }
            pin = verdict.pin;
        }
        std::chrono::milliseconds frameTime;
        {
            std::lock_guard lock(mutex);
            frameTime = frameTimeLimit;
        }
        auto connection = detail::ConnectionAccess::makeServerConnection(
            name, fd, *creds, std::move(pin), frameTime, std::move(slot));
        bool accepted = false;
        if (d) {
            Listener handle(shared_from_this());
            try {
                accepted = d->shouldAcceptNewConnection(handle, connection);
            } catch (const std::exception& e) {
                listenerLog().fault("the delegate of " + name + " threw: " + e.what());
            }
        }
        if (!accepted)
            detail::ConnectionAccess::refuse(connection,
                                             "the service did not accept the connection");
    }

    // The verdict on the peer, or none when the client was refused without one: the check did
    // not end by its deadline, too many abandoned checks are still running, or the listener is
    // stopping.
    std::optional<PeerVerdict> checkWithinDeadline(int fd, const PeerCredentials& peer,
                                                   const security::Requirement& req) {
        auto refuse = [&](const std::string& why, const std::string& told) {
            logRefusal(peer, why);
            detail::ConnectionAccess::refuseSocket(fd, told);
            return std::nullopt;
        };
        const std::size_t stuck = abandonedChecks->load();
        if (stuck >= kMaxAbandonedChecks) {
            return refuse(std::to_string(stuck) +
                              " checks that did not end by their deadline are still running",
                          "the service is too busy to check it");
        }
        PeerCheckLimits limits;
        PeerChecker check;
        std::chrono::milliseconds timeLimit;
        {
            std::lock_guard lock(mutex);
            timeLimit = checkTimeLimit;
            check = checker;
        }
        limits.deadline = std::chrono::steady_clock::now() + timeLimit;
        // The check keeps a socket of its own: the client's is closed when the check is
        // abandoned, and its number may then name another file.
        int checkFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (checkFd < 0) {
            return refuse(std::string("couldn't start its check: ") + std::strerror(errno),
                          "the service could not check it");
        }
        auto run = std::make_shared<RunningCheck>();
        run->abandonedCount = abandonedChecks;
        {
            std::lock_guard lock(mutex);
            if (invalidated) {
                ::close(checkFd);
                ::close(fd);
                return std::nullopt;
            }
            running.insert(run);
        }
        try {
            std::thread([run, check, checkFd, peer, req, limits] {
                PeerVerdict verdict;
                try {
                    verdict = check(checkFd, peer, req, limits);
                } catch (const std::exception& e) {
                    verdict = {PeerVerdict::Kind::refused, e.what(), nullptr, {}};
                }
                ::close(checkFd);
                std::lock_guard lock(run->mutex);
                if (run->abandoned) run->abandonedCount->fetch_sub(1);
                run->verdict = std::move(verdict);
                run->finished.notify_all();
            }).detach();
        } catch (const std::system_error& e) {
            ::close(checkFd);
            forget(run);
            return refuse(std::string("couldn't start its check: ") + e.what(),
                          "the service could not check it");
        }
        std::unique_lock lock(run->mutex);
        run->finished.wait_until(lock, limits.deadline,
                                 [&] { return run->verdict || run->cancelled; });
        std::optional<PeerVerdict> verdict = std::move(run->verdict);
        const bool cancelled = run->cancelled;
        if (!verdict && !cancelled) {
            run->abandoned = true;
            abandonedChecks->fetch_add(1);
        }
        lock.unlock();
        forget(run);
        if (verdict) return verdict;
        if (cancelled) {
            // The check still holds a copy of the socket: the client hears the end now.
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            return std::nullopt;
        }
        return refuse("its check did not end within " + std::to_string(timeLimit.count()) +
                          " ms and was abandoned",
                      "it could not be checked in time");
    }

    void forget(const std::shared_ptr<RunningCheck>& run) {
        std::lock_guard lock(mutex);
        running.erase(run);
    }

    void stop() {
        std::map<uid_t, UserTurn> unchecked;
        std::set<std::shared_ptr<RunningCheck>> checking;
        {
            std::lock_guard lock(mutex);
            if (invalidated) return;
            invalidated = true;
            unchecked.swap(users);
            waitingCount = 0;
            checking = running;
        }
        // Checkers wait for no check once the listener stops.
        for (const auto& run : checking) {
            std::lock_guard lock(run->mutex);
            run->cancelled = true;
            run->finished.notify_all();
        }
        for (const auto& [uid, user] : unchecked) {
            for (const auto& w : user.waiting) ::close(w.fd);
        }
        {
            // A delegate that invalidates the listener does so on a checker's thread, which ends
            // once it returns.
            const std::size_t self = tChecking == this ? 1 : 0;
            std::unique_lock lock(mutex);
            checkersEnded.wait(lock, [&] { return checkers <= self; });
        }
        if (listenFd >= 0) ::shutdown(listenFd, SHUT_RDWR);
        if (acceptThread.joinable()) {
            if (acceptThread.get_id() == std::this_thread::get_id()) {
                acceptThread.detach();
            } else {
                acceptThread.join();
                // Clients paused before their refusal hear the end now.
                for (const auto& p : paused) ::close(p.fd);
                paused.clear();
                pausedByUser.clear();
            }
        }
        if (listenFd >= 0) {
            ::close(listenFd);
            listenFd = -1;
            // Remove the socket unless another server has bound the name since.
            struct stat now {};
            if (folder && ::fstatat(folder->fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                now.st_ino == bound.st_ino && now.st_dev == bound.st_dev) {
                ::unlinkat(folder->fd(), name.c_str(), 0);
            }
        }
    }
};

Listener::Listener(std::string machServiceName)
    : impl_(std::make_shared<Impl>(std::move(machServiceName))) {
    std::weak_ptr<Impl> weak = impl_;
    lifetime_ = std::shared_ptr<void>(static_cast<void*>(nullptr), [weak](void*) {
        if (auto impl = weak.lock()) impl->stop();
    });
}

Listener::~Listener() = default;

void Listener::setDelegate(std::weak_ptr<ListenerDelegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

void Listener::setConnectionCodeSigningRequirement(std::string_view requirement) {
    auto parsed = security::Requirement::parse(requirement);
    std::lock_guard lock(impl_->mutex);
    impl_->requirement = std::move(parsed);
    // What the processes refused lately were refused for may no longer be asked.
    impl_->refusedProcesses.clear();
}

void Listener::setPeerChecker(PeerChecker checker, std::chrono::milliseconds timeLimit) {
    std::lock_guard lock(impl_->mutex);
    impl_->checker = std::move(checker);
    impl_->checkTimeLimit = timeLimit;
    impl_->refusedProcesses.clear();
}

void Listener::setFrameTimeLimit(std::chrono::milliseconds limit) {
    std::lock_guard lock(impl_->mutex);
    impl_->frameTimeLimit = limit;
}

void Listener::resume() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->resumed || impl_->invalidated) return;
        impl_->resumed = true;
    }
    try {
        impl_->bind();
    } catch (...) {
        std::lock_guard lock(impl_->mutex);
        impl_->resumed = false;
        throw;
    }
    auto impl = impl_;
    impl_->acceptThread = std::thread([impl] { impl->acceptLoop(); });
}

void Listener::invalidate() {
    impl_->stop();
}

}  // namespace tw::platform::xpc
