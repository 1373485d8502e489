#include "macsim/daemon/Daemon.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/Error.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/json/BoundedJson.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacClockFile.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Wire.hpp"
#include "platform/time/Date.hpp"

namespace tw::macsim {

namespace proto = platform::mac::protocol;
namespace clientField = platform::mac::protocol::clientField;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A subscriber that stops reading is dropped once this much is waiting for it.
constexpr std::size_t kMaxPendingOutput = 4u << 20;
// Beyond this many open connections new ones wait in the listen queue (so running out of
// descriptors can never make the loop spin on a listener it cannot accept from).
constexpr std::size_t kMaxConnections = 512;
constexpr int kListenBacklog = 64;
constexpr int kEventsPerRound = 64;
constexpr std::chrono::seconds kSaveInterval{1};
// While nothing but the Mac's date changes, the date is saved this often. A daemon that is killed
// may have run on this long (and a save's interval) past its last saved date, at its speed.
constexpr std::chrono::seconds kClockSaveInterval{10};
// The saved state's record of the Mac's clock, beside what Machine::savedState keeps.
constexpr const char* kClockKey = "clock";
constexpr std::chrono::seconds kActivityFlushInterval{1};

std::string errnoText() {
    return std::strerror(errno);
}

const platform::log::Logger& daemonLog() {
    static const platform::log::Logger logger("macsim", "daemon");
    return logger;
}

sockaddr_un addressFor(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        throw tw::Error("The socket path " + text +
                        " is too long; choose a shorter root for the simulated Mac");
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A listening socket at `path`. A socket file nobody answers on is left over from a daemon that
// ended without cleaning up and is replaced; one that answers means the root is taken.
int listenOn(const fs::path& path, mode_t mode) {
    sockaddr_un address = addressFor(path);
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        bool answered =
            ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        if (answered)
            throw tw::Error("A simulated Mac is already running there (" + path.string() + ")");
    }
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw tw::Error("Could not create a socket: " + errnoText());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::string reason = errnoText();
        ::close(fd);
        throw tw::Error("Could not bind " + path.string() + ": " + reason);
    }
    ::chmod(path.c_str(), mode);
    if (::listen(fd, kListenBacklog) != 0) {
        std::string reason = errnoText();
        ::close(fd);
        throw tw::Error("Could not listen on " + path.string() + ": " + reason);
    }
    return fd;
}

std::string clockTime() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%H:%M:%S", &tm);
    return buffer;
}

}  // namespace

struct Daemon::Connection {
    int fd = -1;
    Channel channel = Channel::client;
    RequestContext context;
    platform::mac::FrameDecoder decoder;
    std::string output;
    std::optional<SubscriptionRequest> subscription;
    bool closing = false;         // close once the output is written
    bool watchingOutput = false;  // asked to hear when the socket has room
};

fs::path Daemon::clientSocketPath(const fs::path& root) {
    return root / std::string(proto::kClientSocketMacPath.substr(1));
}

fs::path Daemon::controlSocketPath(const fs::path& root) {
    return root / std::string(proto::kStateFolder) / std::string(proto::kControlSocketName);
}

Daemon::Daemon(MachineConfig config, DaemonOptions options)
    : configCopy_(config),
      options_(std::move(options)),
      machine_(std::make_unique<Machine>(std::move(config))),
      router_(std::make_unique<RequestRouter>(*machine_)) {
    router_->add(Channel::control, std::string(proto::ctl::stop),
                 [this](const OrderedJson&, const RequestContext&) {
                     stop();
                     return okReply();
                 });
    machine_->setDateSource([this] { return macDate(); });
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dateAtOrigin_ = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        Clock::now() - machine_->clock().origin());
    activityLive_ = options_.activityLog && ::isatty(::fileno(options_.activityLog));
}

Daemon::~Daemon() {
    cleanUp();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Daemon::addModule(std::unique_ptr<DaemonModule> module) {
    module->attach(*this);
    modules_.push_back(std::move(module));
}

void Daemon::watch(int fd, std::function<void()> handler) {
    const bool known = watched_.count(fd) != 0;
    watched_[fd] = std::move(handler);
    setInterest(fd, EPOLLIN, known);
}
void Daemon::unwatch(int fd) {
    if (watched_.erase(fd) != 0) dropInterest(fd);
}

void Daemon::every(std::chrono::milliseconds interval, std::function<void()> handler) {
    timers_.push_back({Clock::now() + interval, interval, std::move(handler)});
}

fs::path Daemon::clockFilePath(const fs::path& root) {
    return root / std::string(platform::mac::kMacClockMacPath.substr(1));
}

// The programs on the Mac (the helper, the application, the tools) tell time by this line, so it
// is published before anything is served and again as soon as a request moves the clock, before
// the request is answered.
void Daemon::publishClockIfChanged() {
    const SimClock& clock = machine_->clock();
    if (publishedClock_ == clock.generation()) return;
    const SimClock::Line line = clock.line();
    const auto sim =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(line.sim));
    platform::mac::MacClockLine published;
    published.hostBase = line.real;
    published.macBase = clock.origin() + sim;
    published.dateBase =
        dateAtOrigin_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            sim + std::chrono::duration<double>(clock.dateShift()));
    published.speed = line.speed;
    published.manual = line.manual;
    published.generation = ++clockGeneration_;
    published.daemonPid = ::getpid();
    try {
        platform::mac::publishMacClockLine(clockFilePath(options_.root), published);
        publishedClock_ = clock.generation();
    } catch (const tw::Error& e) {
        // Said once per change of the clock; the programs follow this machine's clock meanwhile.
        publishedClock_ = clock.generation();
        daemonLog().error(e.what());
    }
}

fs::path Daemon::stateFilePath(const fs::path& root) {
    return root / std::string(proto::kStateFolder) / std::string(proto::kStateFileName);
}

std::chrono::system_clock::time_point Daemon::macDate() const {
    const SimClock& clock = machine_->clock();
    return dateAtOrigin_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::duration<double>(clock.now() + clock.dateShift()));
}

// Written beside and renamed over, after reaching the disk, so that a daemon killed at any
// moment leaves either the previous state or this one. The state carries the Mac's date and
// this machine's date at the save, so that the next run takes the Mac's clock up from there.
void Daemon::saveState(bool stopping) {
    OrderedJson state = machine_->savedState();
    std::string machineText = state.dump(2);
    const auto now = Clock::now();
    const SimClock& clock = machine_->clock();
    // A new speed, an advance or a date moved is saved at once, as any other change is.
    if (!stopping && machineText == lastSavedMachine_ &&
        clock.generation() == lastSavedClockGeneration_ &&
        now - lastClockSave_ < kClockSaveInterval)
        return;
    state[kClockKey] = {{"date", secondsSinceReferenceDate(macDate())},
                        {"savedAt", secondsSinceReferenceDate(std::chrono::system_clock::now())},
                        {"speed", clock.manual() ? 0.0 : clock.speed()},
                        {"stopped", stopping}};
    std::string text = state.dump(2) + "\n";
    if (text == lastSaved_) return;
    const fs::path file = stateFilePath(options_.root);
    auto temporary = file;
    temporary += ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;  // a Mac that cannot save starts afresh next time
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += std::size_t(n);
    }
    const bool written = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    lastSaved_ = std::move(text);
    lastSavedMachine_ = std::move(machineText);
    lastSavedClockGeneration_ = clock.generation();
    lastClockSave_ = now;
}

// A Mac's clock keeps running while the Mac is off. A Mac that stopped cleanly comes back at the
// date it stopped at, moved on by the real time that passed since; one whose daemon was killed
// may have run on at its speed for up to a save's interval past its last saved date, and comes
// back past that. This machine's date going back meanwhile counts as no time passed: the Mac is
// never earlier than where it stopped, so what it recorded (the application's history) never
// lies ahead of it. A state saved by a daemon that kept no clock leaves this machine's date.
void Daemon::restoreClock(const OrderedJson& state) {
    auto record = state.find(kClockKey);
    if (record == state.end() || !record->is_object()) return;
    auto number = [&](const char* key) -> std::optional<double> {
        auto it = record->find(key);
        if (it == record->end() || !it->is_number()) return std::nullopt;
        const double value = it->get<double>();
        // Dates within some three centuries of 2001; a speed within what `ctl speed` takes.
        if (!std::isfinite(value) || std::abs(value) > 1e10) return std::nullopt;
        return value;
    };
    const auto date = number("date");
    const auto savedAt = number("savedAt");
    if (!date || !savedAt) return;
    const double speed = std::max(0.0, number("speed").value_or(1.0));
    auto stopped = record->find("stopped");
    const bool clean = stopped != record->end() && stopped->is_boolean() && stopped->get<bool>();

    const double passed =
        std::max(0.0, secondsSinceReferenceDate(std::chrono::system_clock::now()) - *savedAt);
    const double ranOn =
        clean ? 0.0
              : std::min(passed,
                         std::chrono::duration<double>(kClockSaveInterval + kSaveInterval).count());
    const double resumed = *date + ranOn * speed + (passed - ranOn);
    const SimClock& clock = machine_->clock();
    dateAtOrigin_ = dateFromReferenceSeconds(resumed) -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(clock.now() + clock.dateShift()));
}

// A damaged saved state is no reason not to start: the Mac starts with its profile's battery and
// says which file and what is wrong with it. The damaged file is kept beside, so the next save
// does not overwrite what someone may still want to repair.
void Daemon::restoreSavedState() {
    const fs::path file = stateFilePath(options_.root);
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string problem;
    auto parsed = platform::json::parseBounded(text);
    if (!parsed.ok()) {
        problem = "it " + parsed.error;
    } else {
        try {
            machine_->restoreState(parsed.value);
            restoreClock(parsed.value);
            return;
        } catch (const tw::Error& e) {
            problem = e.what();
        }
    }
    auto kept = file;
    kept += ".damaged";
    std::error_code ec;
    fs::rename(file, kept, ec);
    daemonLog().error("The saved state " + file.string() + " is damaged (" + problem +
                      "); starting with the profile's battery" +
                      (ec ? std::string() : "; the damaged file is kept as " + kept.string()));
}

void Daemon::open() {
    fs::path root = options_.root;
    restoreSavedState();
    fs::create_directories(root / std::string(proto::kStateFolder));
    fs::create_directories(clientSocketPath(root).parent_path());

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGCHLD);
    // Run in the foreground, the Mac ends with its terminal, as cleanly as when asked to stop;
    // started with hangups ignored (nohup), it is meant to outlive it.
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) != 0 || hangup.sa_handler != SIG_IGN)
        sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) throw tw::Error("Could not watch for signals: " + errnoText());

    controlListener_ = listenOn(controlSocketPath(root), 0600);
    try {
        clientListener_ = listenOn(clientSocketPath(root), 0666);
    } catch (...) {
        ::close(controlListener_);
        controlListener_ = -1;
        ::unlink(controlSocketPath(root).c_str());
        throw;
    }
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0) throw tw::Error("Could not create the daemon's event loop: " + errnoText());
    // The set of descriptors lives in the kernel from here on: a round costs one wait, however
    // many connections are open, and descriptors come and go as they open and close.
    for (int fd : {signalFd_, wakeFd_, clientListener_, controlListener_})
        setInterest(fd, EPOLLIN, false);
    listenersArmed_ = true;
    for (const auto& [fd, handler] : watched_) setInterest(fd, EPOLLIN, false);
    std::ofstream(root / std::string(proto::kStateFolder) / std::string(proto::kPidFileName))
        << ::getpid() << "\n";
    opened_ = true;
    publishClockIfChanged();
    every(options_.tick, [this] { tick(); });
}

void Daemon::stop() {
    stopping_ = true;
    std::uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]]
        auto n = ::write(wakeFd_, &one, sizeof one);
}

int Daemon::run() {
    if (!opened_) open();
    reportActivity();
    epoll_event events[kEventsPerRound];
    while (!stopping_) {
        armForRound();

        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (const auto& t : timers_) next = std::min(next, t.due);
        int timeout = int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1));

        int ready = ::epoll_wait(epollFd_, events, kEventsPerRound, timeout);
        if (ready < 0 && errno != EINTR)
            throw tw::Error("The daemon's event loop failed: " + errnoText());

        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            const std::uint32_t revents = events[i].events;
            if (fd == signalFd_) {
                readSignals();
            } else if (fd == wakeFd_) {
                std::uint64_t value;
                [[maybe_unused]] auto n = ::read(wakeFd_, &value, sizeof value);
            } else if (fd == clientListener_) {
                acceptOn(clientListener_, Channel::client);
            } else if (fd == controlListener_) {
                acceptOn(controlListener_, Channel::control);
            } else if (auto w = watched_.find(fd); w != watched_.end()) {
                auto handler = w->second;  // a handler may unwatch itself
                handler();
            } else if (auto it = connections_.find(fd); it != connections_.end()) {
                // An event of a descriptor closed earlier in this round finds no connection (or
                // a new one on the same number, whose read then finds nothing).
                Connection& c = *it->second;
                if (revents & (EPOLLIN | EPOLLHUP | EPOLLERR)) readFrom(c);
                // Replies go out in the round that made them: left for the next round, each
                // exchange would cost its caller one more wait of the daemon's.
                if (connections_.count(fd) && (!c.output.empty() || (revents & EPOLLOUT)))
                    writeTo(c);
            }
        }

        now = Clock::now();
        for (std::size_t i = 0; i < timers_.size(); ++i) {
            if (timers_[i].due > now) continue;
            timers_[i].due = now + timers_[i].interval;
            auto handler = timers_[i].handler;
            handler();
        }
        // Saving brings the physics up to date, which may have news for subscribers.
        saveIfDue();
        publishEvents();
        flushActivity(false);
    }
    for (auto& module : modules_) module->shutdown();
    cleanUp();
    return 0;
}

void Daemon::setInterest(int fd, std::uint32_t events, bool known) {
    if (epollFd_ < 0) return;
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    if (::epoll_ctl(epollFd_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e) != 0)
        daemonLog().error("Could not watch descriptor " + std::to_string(fd) + ": " + errnoText());
}

void Daemon::dropInterest(int fd) {
    // A descriptor closed already has left the set by itself.
    if (epollFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void Daemon::armForRound() {
    // Beyond the connection limit new clients wait in the listen queue, unheard.
    const bool accepting = connections_.size() < kMaxConnections;
    if (accepting != listenersArmed_) {
        for (int fd : {clientListener_, controlListener_}) {
            if (accepting) {
                setInterest(fd, EPOLLIN, false);
            } else {
                dropInterest(fd);
            }
        }
        listenersArmed_ = accepting;
    }
    // A connection is watched for room to write only while its output waits.
    for (auto& [fd, c] : connections_) {
        const bool waiting = !c->output.empty();
        if (waiting == c->watchingOutput) continue;
        setInterest(fd, waiting ? EPOLLIN | EPOLLOUT : EPOLLIN, true);
        c->watchingOutput = waiting;
    }
}

void Daemon::acceptOn(int listener, Channel channel) {
    while (connections_.size() < kMaxConnections) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN: all accepted; anything else: try again next round
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->channel = channel;
        connection->context = RequestContext{channel, credentials.uid, credentials.pid};
        // The control socket drives the hardware: only whoever runs the daemon (or root).
        if (channel == Channel::control && credentials.uid != ::geteuid() && credentials.uid != 0) {
            send(*connection, errorReply("Not permitted to control this simulated Mac"));
            connection->closing = true;
        }
        connections_[fd] = std::move(connection);
        setInterest(fd, EPOLLIN, false);
    }
}

void Daemon::readFrom(Connection& c) {
    char buffer[65536];
    bool ended = false;
    for (;;) {
        ssize_t n = ::read(c.fd, buffer, sizeof buffer);
        if (n > 0) {
            c.decoder.feed(buffer, std::size_t(n));
            if (std::size_t(n) < sizeof buffer) break;
        } else if (n == 0) {
            ended = true;
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            ended = true;
            break;
        }
    }
    const int fd = c.fd;
    std::string frame;
    for (;;) {
        auto status = c.decoder.next(frame);
        if (status == platform::mac::FrameDecoder::Status::needMore) break;
        if (status == platform::mac::FrameDecoder::Status::invalid) {
            // A length we cannot trust: the stream is lost, so is the connection.
            closeConnection(fd);
            return;
        }
        if (!c.closing) handleFrame(c, frame);
        if (!connections_.count(fd)) return;
    }
    if (ended) {
        // What the peer still had pending is answered as far as we can; a cut frame is dropped.
        if (c.output.empty()) {
            closeConnection(fd);
        } else {
            c.closing = true;
            writeTo(c);
        }
        return;
    }
    if (!c.output.empty()) writeTo(c);
}

void Daemon::handleFrame(Connection& c, const std::string& frame) {
    if (c.channel == Channel::client && !frame.empty() && frame.front() == proto::kSMCFrameTag) {
        std::string reply = platform::mac::encodeFrame(router_->handleSMCFrame(frame, c.context));
        if (c.output.empty()) {
            c.output = std::move(reply);
        } else {
            c.output += reply;
        }
        return;
    }
    if (c.channel == Channel::client) {
        auto parsed = platform::json::parseBounded(frame);
        if (!parsed.ok()) {
            send(c, errorReply("The request " + parsed.error));
            return;
        }
        const OrderedJson& request = parsed.value;
        if (request.is_object() &&
            request.value(std::string(proto::kOp), std::string()) == proto::op::subscribe) {
            try {
                c.subscription = RequestRouter::parseSubscription(request);
                send(c, okReply());
            } catch (const tw::Error& e) {
                send(c, errorReply(e.what()));
            }
            return;
        }
        // The reply is written straight into the connection's output, after room for its
        // frame's header.
        const std::size_t start = c.output.size();
        c.output.append(platform::mac::kFrameHeaderBytes, '\0');
        router_->handleInto(request, c.context, c.output);
        publishClockIfChanged();
        if (!platform::mac::sealFrame(c.output, start)) {
            c.output.resize(start);
            send(c, errorReply("The reply is too large for the simulated Mac's socket"));
            return;
        }
        dropIfOverfull(c);
        return;
    }
    OrderedJson reply = router_->handleText(frame, c.context);
    publishClockIfChanged();
    send(c, reply);
}

void Daemon::send(Connection& c, const OrderedJson& message) {
    // Most replies find nothing waiting before them: the frame becomes the output as it is.
    std::string frame = platform::mac::encodeFrame(message.dump());
    if (c.output.empty()) {
        c.output = std::move(frame);
    } else {
        c.output += frame;
    }
    dropIfOverfull(c);
}

void Daemon::dropIfOverfull(Connection& c) {
    if (c.output.size() > kMaxPendingOutput) {
        c.output.clear();
        c.closing = true;
    }
}

void Daemon::writeTo(Connection& c) {
    while (!c.output.empty()) {
        ssize_t n = ::send(c.fd, c.output.data(), c.output.size(), MSG_NOSIGNAL);
        if (n > 0) {
            c.output.erase(0, std::size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            closeConnection(c.fd);
            return;
        }
    }
    if (c.closing) closeConnection(c.fd);
}

void Daemon::closeConnection(int fd) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    dropInterest(fd);
    ::close(fd);
    connections_.erase(it);
}

void Daemon::publishEvents() {
    Outbox outbox = machine_->takeOutbox();
    if (outbox.notifications.empty() && !outbox.powerSourcesChanged) return;
    std::vector<int> fds;
    for (auto& [fd, c] : connections_) {
        if (!c->subscription || c->closing) continue;
        if (outbox.powerSourcesChanged && c->subscription->powerSources) {
            send(*c, {{std::string(proto::kEvent), proto::event::powerSources}});
        }
        for (const auto& name : outbox.notifications) {
            if (c->subscription->names.count(name)) {
                send(*c, {{std::string(proto::kEvent), proto::event::notify},
                          {clientField::name, name}});
            }
        }
        if (!c->output.empty()) fds.push_back(fd);
    }
    for (int fd : fds) {
        auto it = connections_.find(fd);
        if (it != connections_.end()) writeTo(*it->second);
    }
    reportActivity();
}

void Daemon::tick() {
    machine_->update();
    reportActivity();
}

// The Mac's lasting state is saved whenever it changed, at most once a second, so that a daemon
// that is killed comes back with the battery it had, not the one of its last clean stop.
void Daemon::saveIfDue() {
    const auto now = Clock::now();
    if (now - lastSaveAttempt_ < kSaveInterval) return;
    lastSaveAttempt_ = now;
    saveState();
}

// One line for a person watching whenever something they would notice changed.
void Daemon::reportActivity() {
    if (!options_.activityLog) return;
    const BatteryState& b = machine_->battery();
    std::string state = b.charging        ? "charging"
                        : b.externalPower ? (b.fullyCharged ? "full" : "on adapter, not charging")
                                          : "on battery";
    char line[256];
    std::snprintf(line, sizeof line,
                  "battery %3d%%  %-26s %+6.2f A  %5.1f °C  cable %s, adapter %s", b.percent(),
                  state.c_str(), b.currentA, b.temperatureC, b.cableConnected ? "in " : "out",
                  b.externalPower || !b.cableConnected ? "on" : "off");
    // Temperature and current wander; they are reported only along with another change.
    std::string key = std::to_string(b.percent()) + state + (b.cableConnected ? "1" : "0") +
                      (b.externalPower ? "1" : "0");
    if (key == lastActivity_) return;
    lastActivity_ = key;
    std::fprintf(options_.activityLog, "%s  %s\n", clockTime().c_str(), line);
    // A person at a terminal sees each line at once; a log file gets them within a second (and
    // at the end), so a helper switching charging on and off costs the daemon no write each time.
    if (activityLive_) {
        std::fflush(options_.activityLog);
    } else {
        activityPending_ = true;
    }
}

void Daemon::flushActivity(bool now) {
    if (!options_.activityLog || !activityPending_) return;
    const auto time = Clock::now();
    if (!now && time - lastActivityFlush_ < kActivityFlushInterval) return;
    lastActivityFlush_ = time;
    activityPending_ = false;
    std::fflush(options_.activityLog);
}

void Daemon::readSignals() {
    signalfd_siginfo info{};
    while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT || info.ssi_signo == SIGHUP)
            stopping_ = true;
    }
}

void Daemon::cleanUp() {
    if (!opened_) return;
    opened_ = false;
    saveState(true);
    flushActivity(true);
    // Give pending replies (the answer to "stop" among them) a moment to leave.
    auto deadline = Clock::now() + std::chrono::milliseconds(500);
    for (auto& [fd, c] : connections_) {
        while (!c->output.empty() && Clock::now() < deadline) {
            ssize_t n = ::send(fd, c->output.data(), c->output.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c->output.erase(0, std::size_t(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 50);
            } else {
                break;
            }
        }
        ::close(fd);
    }
    connections_.clear();
    for (int* fd : {&clientListener_, &controlListener_, &signalFd_, &epollFd_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    std::error_code ec;
    fs::remove(clientSocketPath(options_.root), ec);
    fs::remove(clockFilePath(options_.root), ec);
    publishedClock_.reset();
    fs::remove(controlSocketPath(options_.root), ec);
    fs::remove(options_.root / std::string(proto::kStateFolder) / std::string(proto::kPidFileName),
               ec);
}

}  // namespace tw::macsim
