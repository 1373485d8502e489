#include "platform/xpc/Connection.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Transport.hpp"
#include "platform/security/Requirement.hpp"
#include "platform/xpc/ConnectionAccess.hpp"
#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::platform::xpc {

using nlohmann::json;

namespace {

thread_local std::weak_ptr<Connection> tCurrent;

// How long a client waits for a service its launcher is starting.
constexpr std::chrono::seconds kLaunchTimeout{15};
std::atomic<std::uint64_t> gNextIdentity{1};

const log::Logger& xpcLog() {
    static const log::Logger logger("platform", "xpc");
    return logger;
}

json toJson(const Value& v) {
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else {
                return x;
            }
        },
        v);
}

// The value of `j` as `kind`, or none when it is not of that kind.
std::optional<Value> fromJson(const json& j, Kind kind) {
    switch (kind) {
        case Kind::boolean:
            if (j.is_boolean()) return Value(j.get<bool>());
            return std::nullopt;
        case Kind::uint8:
            if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 255) {
                return Value(static_cast<std::uint8_t>(j.get<std::uint64_t>()));
            }
            return std::nullopt;
        case Kind::int64:
            if (j.is_number_unsigned()) {
                if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return std::nullopt;
                }
                return Value(static_cast<std::int64_t>(j.get<std::uint64_t>()));
            }
            if (j.is_number_integer()) return Value(j.get<std::int64_t>());
            return std::nullopt;
        case Kind::string:
            if (j.is_string()) return Value(j.get<std::string>());
            return std::nullopt;
        case Kind::optionalString:
            if (j.is_null()) return Value();
            if (j.is_string()) return Value(j.get<std::string>());
            return std::nullopt;
    }
    return std::nullopt;
}

// A message id: a JSON unsigned integer other than 0.
std::optional<std::uint64_t> messageId(const json& j) {
    if (!j.is_number_unsigned() || j.get<std::uint64_t>() == 0) return std::nullopt;
    return j.get<std::uint64_t>();
}

std::string encodeCall(std::uint64_t id, const std::string& selector, const std::vector<Value>& args) {
    json a = json::array();
    for (const auto& v : args) a.push_back(toJson(v));
    return json{{"call", selector}, {"id", id}, {"args", std::move(a)}}.dump();
}

std::string encodeReply(std::uint64_t id, const Value& value) {
    return json{{"reply", id}, {"value", toJson(value)}}.dump();
}

}  // namespace

struct Connection::Impl {
    enum class State { suspended, active, invalidated };
    enum class Side { client, server };

    struct OutFrame {
        std::string payload;
        std::uint64_t callId = 0;  // 0: not a call
    };
    struct Pending {
        Kind reply;
        std::function<void(Value)> onReply;
        std::function<void(const ConnectionError&)> onError;
        std::uint64_t session = 0;  // the session it was written in; 0 while waiting in the outbox
    };
    // How a session ended.
    struct SessionEnd {
        bool terminal;  // invalidates the connection
        std::string reason;
    };
    // Why a frame ends the session: the peer broke the protocol, or the service refused us.
    struct Stop {
        bool violation;
        std::string reason;
    };

    Connection* owner = nullptr;
    std::string name;
    Side side = Side::client;
    bool privileged = false;
    std::uint64_t identity = gNextIdentity.fetch_add(1);
    dispatch::Queue queue;

    std::mutex configMutex;
    const Interface* remoteInterface = nullptr;
    const Interface* exportedInterface = nullptr;
    std::shared_ptr<Object> exportedObject;
    std::optional<security::Requirement> requirement;
    std::function<void()> invalidationHandler;
    std::function<void()> interruptionHandler;

    std::mutex writeMutex;  // held while a frame is written; taken before stateMutex
    std::mutex stateMutex;
    std::condition_variable stateCv;
    State state = State::suspended;
    bool sessionReady = false;
    std::uint64_t session = 0;
    int fd = -1;
    std::deque<OutFrame> outbox;
    bool finished = false;
    // Why the connection ended; calls made afterwards fail with it.
    std::string invalidationReason;
    std::shared_ptr<Connection> keepAlive;
    PeerCredentials peer;

    std::mutex pendingMutex;
    std::uint64_t nextCallId = 1;
    std::map<std::uint64_t, Pending> pending;

    Impl(std::string serviceName, Side s)
        : name(std::move(serviceName)), side(s), queue("xpc.connection." + name) {}

    std::string invalidatedSentence(const std::string& reason) const {
        return "The connection to the service " + name + " was invalidated: " + reason;
    }

    // --- sending ---

    // Queues or writes one frame. False when the connection is over.
    bool submit(OutFrame frame) {
        std::lock_guard writeLock(writeMutex);
        int target;
        std::uint64_t currentSession;
        {
            std::lock_guard lock(stateMutex);
            if (state == State::invalidated) return false;
            if (!sessionReady) {
                outbox.push_back(std::move(frame));
                stateCv.notify_all();
                return true;
            }
            target = fd;
            currentSession = session;
        }
        if (frame.callId != 0) markSent(frame.callId, currentSession);
        if (!wire::writeFrame(target, frame.payload)) ::shutdown(target, SHUT_RDWR);  // the reader ends the session
        return true;
    }

    void markSent(std::uint64_t callId, std::uint64_t inSession) {
        std::lock_guard lock(pendingMutex);
        auto it = pending.find(callId);
        if (it != pending.end()) it->second.session = inSession;
    }

    void sendCall(const std::shared_ptr<Connection>& self, const std::string& selector, std::vector<Value> args,
                  std::function<void(Value)> onReply, std::function<void(const ConnectionError&)> onError) {
        const Interface* remote;
        {
            std::lock_guard lock(configMutex);
            remote = remoteInterface;
        }
        const Method* method = remote ? remote->find(selector) : nullptr;
        if (method == nullptr) {
            xpcLog().fault("no method " + selector + " in the remote interface of " + name);
            return;
        }
        std::uint64_t id;
        {
            std::lock_guard lock(pendingMutex);
            id = nextCallId++;
            pending.emplace(id, Pending{method->reply, std::move(onReply), onError, 0});
        }
        if (!submit(OutFrame{encodeCall(id, selector, args), id})) {
            {
                std::lock_guard lock(pendingMutex);
                pending.erase(id);
            }
            if (onError) {
                // The error is made on the queue: copies of an exception share its text between
                // threads in a way race checkers cannot follow.
                std::string reason;
                {
                    std::lock_guard lock(stateMutex);
                    reason = invalidationReason.empty() ? "the connection was invalidated by this process"
                                                        : invalidationReason;
                }
                queue.async([self, onError, sentence = invalidatedSentence(reason)] {
                    onError(ConnectionError(ConnectionError::Kind::invalidated, sentence));
                });
            }
        }
    }

    // --- receiving ---

    // Handles one frame; answers why the session must end, if it must.
    std::optional<Stop> handleFrame(const std::shared_ptr<Connection>& self, const std::string& payload,
                                    std::uint64_t inSession) {
        json j = json::parse(payload, nullptr, false);
        std::optional<std::string> violation;
        if (!j.is_object()) {
            violation = "a message that is not a JSON object";
        } else if (j.contains("call")) {
            violation = handleCall(self, j);
        } else if (j.contains("reply")) {
            violation = handleReply(self, j, inSession);
        } else if (j.contains("refused") && j.size() == 1 && j["refused"].is_string() && side == Side::client) {
            return Stop{false, "the service refused this program (" + j["refused"].get<std::string>() + ")"};
        } else {
            violation = "a message of unknown kind";
        }
        if (violation) return Stop{true, *violation};
        return std::nullopt;
    }

    std::optional<std::string> handleCall(const std::shared_ptr<Connection>& self, const json& j) {
        if (j.size() != 3 || !j["call"].is_string() || !j.contains("args") || !j["args"].is_array() ||
            !j.contains("id")) {
            return "a malformed call";
        }
        auto id = messageId(j["id"]);
        if (!id) return "a call without a valid id";
        std::string selector = j["call"].get<std::string>();
        const Interface* exported;
        std::shared_ptr<Object> object;
        {
            std::lock_guard lock(configMutex);
            exported = exportedInterface;
            object = exportedObject;
        }
        const Method* method = exported ? exported->find(selector) : nullptr;
        if (method == nullptr || !object || !exported->isAdoptedBy(*object)) {
            return "a call of the unknown method " + selector;
        }
        const auto& args = j["args"];
        if (args.size() != method->arguments.size()) return "a call of " + selector + " with the wrong number of arguments";
        std::vector<Value> values;
        for (std::size_t i = 0; i < args.size(); ++i) {
            auto v = fromJson(args[i], method->arguments[i]);
            if (!v) {
                return "a call of " + selector + " whose argument " + std::to_string(i + 1) + " is not a " +
                       std::string(kindName(method->arguments[i]));
            }
            values.push_back(std::move(*v));
        }
        std::weak_ptr<Connection> weak = self;
        auto answered = std::make_shared<std::atomic<bool>>(false);
        std::uint64_t callId = *id;
        ReplySink sink = [weak, answered, callId](Value v) {
            if (answered->exchange(true)) return;
            if (auto c = weak.lock()) c->impl_->submit(OutFrame{encodeReply(callId, v), 0});
        };
        queue.async([self, method, object, values = std::move(values), sink = std::move(sink)]() mutable {
            tCurrent = self;
            try {
                method->invoke(*object, std::move(values), std::move(sink));
            } catch (const std::exception& e) {
                xpcLog().fault("the handler of " + method->selector + " threw: " + e.what());
            }
            tCurrent.reset();
        });
        return std::nullopt;
    }

    std::optional<std::string> handleReply(const std::shared_ptr<Connection>& self, const json& j,
                                           std::uint64_t inSession) {
        if (j.size() != 2 || !j.contains("value")) return "a malformed reply";
        auto id = messageId(j["reply"]);
        if (!id) return "a reply without a valid id";
        Pending entry;
        std::optional<Value> value;
        {
            std::lock_guard lock(pendingMutex);
            auto it = pending.find(*id);
            if (it == pending.end() || it->second.session != inSession) return "a reply to no call";
            // A reply of the wrong type leaves its call waiting, to fail with the connection.
            value = fromJson(j["value"], it->second.reply);
            if (!value) return "a reply that is not a " + std::string(kindName(it->second.reply));
            entry = std::move(it->second);
            pending.erase(it);
        }
        queue.async([self, onReply = std::move(entry.onReply), v = std::move(*value)]() mutable {
            if (onReply) onReply(std::move(v));
        });
        return std::nullopt;
    }

    // --- sessions ---

    // Runs one session on an open, checked socket until it ends.
    SessionEnd runSession(const std::shared_ptr<Connection>& self, int socketFd) {
        std::uint64_t thisSession;
        {
            std::lock_guard writeLock(writeMutex);
            std::deque<OutFrame> toFlush;
            {
                std::lock_guard lock(stateMutex);
                if (state == State::invalidated) {
                    ::close(socketFd);
                    return {true, "the connection was invalidated by this process"};
                }
                fd = socketFd;
                thisSession = ++session;
                sessionReady = true;
                toFlush.swap(outbox);
            }
            for (auto& f : toFlush) {
                if (f.callId != 0) markSent(f.callId, thisSession);
                if (!wire::writeFrame(socketFd, f.payload)) {
                    ::shutdown(socketFd, SHUT_RDWR);
                    break;
                }
            }
        }

        SessionEnd end{false, ""};
        std::string payload;
        for (;;) {
            auto r = wire::readFrame(socketFd, payload);
            std::optional<Stop> stop;
            if (r == wire::ReadResult::frame) {
                stop = handleFrame(self, payload, thisSession);
                if (!stop) continue;
            } else if (r == wire::ReadResult::oversized) {
                stop = Stop{true, "a message larger than " + std::to_string(wire::kMaxFrameSize) + " bytes"};
            }
            if (stop && stop->violation) {
                xpcLog().error("closing the connection of " + name + " (peer " + std::to_string(peer.pid) +
                               "): it sent " + stop->reason);
                end = {true, "the peer sent " + stop->reason};
            } else if (stop) {
                end = {true, stop->reason};
            } else {
                end = {side == Side::server, "the peer closed the connection"};
            }
            break;
        }

        ::shutdown(socketFd, SHUT_RDWR);
        {
            std::lock_guard writeLock(writeMutex);
            std::lock_guard lock(stateMutex);
            sessionReady = false;
            fd = -1;
            ::close(socketFd);
            if (state == State::invalidated && !end.terminal) {
                end = {true, "the connection was invalidated by this process"};
            }
        }
        if (!end.terminal) interrupt(self, thisSession);
        return end;
    }

    void interrupt(const std::shared_ptr<Connection>& self, std::uint64_t endedSession) {
        std::vector<Pending> failed;
        {
            std::lock_guard lock(pendingMutex);
            for (auto it = pending.begin(); it != pending.end();) {
                if (it->second.session == endedSession) {
                    failed.push_back(std::move(it->second));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        std::string sentence = "The connection to the service " + name + " was interrupted";
        queue.async([self, failed = std::move(failed), sentence] {
            ConnectionError error(ConnectionError::Kind::interrupted, sentence);
            for (const auto& p : failed) {
                if (p.onError) p.onError(error);
            }
            std::function<void()> handler;
            {
                std::lock_guard lock(self->impl_->configMutex);
                handler = self->impl_->interruptionHandler;
            }
            if (handler) handler();
        });
    }

    // Ends the connection for good: fails what waits for a reply, calls the invalidation handler
    // and lets go of everything the connection held.
    void finish(const std::string& reason) {
        std::shared_ptr<Connection> self;
        {
            std::lock_guard lock(stateMutex);
            if (finished) return;
            finished = true;
            invalidationReason = reason;
            state = State::invalidated;
            sessionReady = false;
            outbox.clear();
            self = std::move(keepAlive);
        }
        if (!self) self = owner->shared_from_this();
        std::map<std::uint64_t, Pending> failed;
        {
            std::lock_guard lock(pendingMutex);
            failed.swap(pending);
        }
        queue.async([self, failed = std::move(failed), sentence = invalidatedSentence(reason)]() mutable {
            ConnectionError error(ConnectionError::Kind::invalidated, sentence);
            for (auto& [id, p] : failed) {
                if (p.onError) p.onError(error);
            }
            std::function<void()> handler;
            std::shared_ptr<Object> exported;
            {
                std::lock_guard lock(self->impl_->configMutex);
                handler = std::move(self->impl_->invalidationHandler);
                self->impl_->invalidationHandler = nullptr;
                self->impl_->interruptionHandler = nullptr;
                exported = std::move(self->impl_->exportedObject);
            }
            if (handler) handler();
        });
    }

    // --- the client's side: finding and checking the service ---

    struct Connected {
        int fd = -1;
        std::string failure;
    };

    // A socket connected to the service, or -1 when nothing listens there.
    int tryConnect(const std::vector<std::string>& folders) const {
        for (const auto& folder : folders) {
            int sock = -1;
            try {
                DirectoryHandle dir(macPath(folder));
                sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::string path = dir.entryPath(name);
                std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
                if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return sock;
            } catch (const std::exception&) {
            }
            if (sock >= 0) ::close(sock);
        }
        return -1;
    }

    // Asks the Mac's service launcher to start the job that offers the service; true when one
    // does (it may still be starting up).
    bool askLauncher() const {
        try {
            namespace proto = platform::mac::protocol;
            platform::mac::Json reply = platform::mac::systemTransport().call(
                {{std::string(proto::kOp), proto::op::launchdDemand},
                 {std::string(proto::launchdField::service), name}});
            return reply.value(std::string(proto::kOk), false) &&
                   reply.value(std::string(proto::launchdField::offered), false);
        } catch (const std::exception&) {
            return false;  // no simulated Mac to ask
        }
    }

    // Connects and checks the peer. A peer that dies meanwhile (a daemon being restarted) counts
    // as no service yet: the launcher is asked and the connection tried again until it is due.
    Connected connectToService() {
        if (!isValidServiceName(name)) return {-1, "\"" + name + "\" is not a valid service name"};
        std::vector<std::string> folders;
        if (!privileged) folders.push_back(domainDirectory(false, ::geteuid()));
        folders.push_back(domainDirectory(true, 0));
        std::optional<std::chrono::steady_clock::time_point> deadline;
        for (;;) {
            int sock = tryConnect(folders);
            if (sock >= 0) {
                Connected c = checkService(sock);
                if (c.fd >= 0 || !c.failure.empty()) return c;
            }
            // Nothing there (or it was dying): the launcher may start it.
            if (!deadline) {
                if (!askLauncher()) return {-1, "no service named " + name + " is running"};
                deadline = std::chrono::steady_clock::now() + kLaunchTimeout;
            }
            {
                std::lock_guard lock(stateMutex);
                if (state == State::invalidated) return {-1, "the connection was invalidated by this process"};
            }
            if (std::chrono::steady_clock::now() >= *deadline) return {-1, "the service " + name + " did not start"};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The peer's user and code. A failure is a refusal; {-1, ""} means the peer was gone.
    Connected checkService(int sock) {
        auto creds = peerCredentials(sock);
        if (!creds) {
            ::close(sock);
            return {-1, ""};
        }
        {
            std::lock_guard lock(stateMutex);
            peer = *creds;
        }
        if (privileged && !isMacRoot(creds->uid)) {
            ::close(sock);
            return {-1, "it is served by user " + std::to_string(creds->uid) + ", not by root"};
        }
        std::optional<security::Requirement> req;
        {
            std::lock_guard lock(configMutex);
            req = requirement;
        }
        if (req) {
            auto verdict = checkPeerCode(sock, *creds, *req);
            if (verdict.kind == PeerVerdict::Kind::gone) {
                ::close(sock);
                return {-1, ""};
            }
            if (verdict.kind == PeerVerdict::Kind::refused) {
                ::close(sock);
                return {-1, "the process serving it does not satisfy the code requirement (" + verdict.reason + ")"};
            }
        }
        timeval timeout{30, 0};
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        return {sock, ""};
    }

    void runClient(const std::shared_ptr<Connection>& self) {
        for (;;) {
            {
                std::unique_lock lock(stateMutex);
                stateCv.wait(lock, [&] { return state == State::invalidated || !outbox.empty(); });
                if (state == State::invalidated) break;
            }
            Connected c = connectToService();
            if (c.fd < 0) {
                xpcLog().notice("couldn't connect to " + name + ": " + c.failure);
                finish(c.failure);
                return;
            }
            SessionEnd end = runSession(self, c.fd);
            if (end.terminal) {
                finish(end.reason);
                return;
            }
        }
        finish("the connection was invalidated by this process");
    }

    void runServer(const std::shared_ptr<Connection>& self, int socketFd) {
        SessionEnd end = runSession(self, socketFd);
        finish(end.reason);
    }
};

namespace detail {

std::shared_ptr<Connection> ConnectionAccess::makeServerConnection(const std::string& serviceName, int socketFd,
                                                                   const PeerCredentials& peer) {
    std::shared_ptr<Connection> c(new Connection());
    c->impl_ = std::make_unique<Connection::Impl>(serviceName, Connection::Impl::Side::server);
    c->impl_->owner = c.get();
    c->impl_->fd = socketFd;
    c->impl_->peer = peer;
    timeval timeout{30, 0};
    ::setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return c;
}

void ConnectionAccess::refuse(const std::shared_ptr<Connection>& connection, const std::string& reason) {
    auto& impl = *connection->impl_;
    int socketFd;
    {
        std::lock_guard lock(impl.stateMutex);
        socketFd = impl.fd;
        impl.fd = -1;
    }
    if (socketFd >= 0) refuseSocket(socketFd, reason);
    impl.finish(reason);
}

void ConnectionAccess::refuseSocket(int socketFd, const std::string& reason) {
    wire::writeFrame(socketFd, json{{"refused", reason}}.dump());
    ::close(socketFd);
}

void ConnectionAccess::sendCall(const std::shared_ptr<Connection>& c, const std::string& selector,
                                std::vector<Value> args, std::function<void(Value)> onReply,
                                std::function<void(const ConnectionError&)> onError) {
    c->impl_->sendCall(c, selector, std::move(args), std::move(onReply), std::move(onError));
}

}  // namespace detail

Connection::Connection() = default;

Connection::~Connection() {
    if (impl_) {
        std::lock_guard lock(impl_->stateMutex);
        if (impl_->fd >= 0) ::close(impl_->fd);
    }
}

std::shared_ptr<Connection> Connection::create(std::string machServiceName, std::uint64_t options) {
    std::shared_ptr<Connection> c(new Connection());
    c->impl_ = std::make_unique<Impl>(std::move(machServiceName), Impl::Side::client);
    c->impl_->owner = c.get();
    c->impl_->privileged = (options & options::privileged) != 0;
    return c;
}

const std::string& Connection::serviceName() const { return impl_->name; }

void Connection::setRemoteObjectInterface(const Interface& interface) {
    std::lock_guard lock(impl_->configMutex);
    impl_->remoteInterface = &interface;
}

void Connection::setExportedInterface(const Interface& interface) {
    std::lock_guard lock(impl_->configMutex);
    impl_->exportedInterface = &interface;
}

void Connection::setExportedObject(std::shared_ptr<Object> object) {
    std::lock_guard lock(impl_->configMutex);
    impl_->exportedObject = std::move(object);
}

void Connection::setCodeSigningRequirement(std::string_view requirement) {
    auto parsed = security::Requirement::parse(requirement);
    std::lock_guard lock(impl_->configMutex);
    impl_->requirement = std::move(parsed);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->configMutex);
    impl_->invalidationHandler = std::move(handler);
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(impl_->configMutex);
    impl_->interruptionHandler = std::move(handler);
}

void Connection::resume() {
    auto self = shared_from_this();
    int serverFd = -1;
    {
        std::lock_guard lock(impl_->stateMutex);
        if (impl_->state != Impl::State::suspended) return;
        impl_->state = Impl::State::active;
        impl_->keepAlive = self;
        if (impl_->side == Impl::Side::server) {
            serverFd = impl_->fd;
            impl_->fd = -1;
        }
    }
    if (impl_->side == Impl::Side::server) {
        std::thread([self, serverFd] { self->impl_->runServer(self, serverFd); }).detach();
    } else {
        std::thread([self] { self->impl_->runClient(self); }).detach();
    }
}

void Connection::invalidate() {
    bool running;
    {
        std::lock_guard lock(impl_->stateMutex);
        if (impl_->state == Impl::State::invalidated) return;
        running = impl_->state == Impl::State::active;
        impl_->state = Impl::State::invalidated;
        // A running session's reader wakes up; a listener's connection not yet resumed closes.
        if (impl_->fd >= 0) ::shutdown(impl_->fd, SHUT_RDWR);
        impl_->stateCv.notify_all();
    }
    // A running connection's own thread finishes it; a suspended one has no thread.
    if (!running) impl_->finish("the connection was invalidated by this process");
}

namespace {

class ConnectionChannel final : public Channel {
public:
    ConnectionChannel(std::shared_ptr<Connection> connection, std::function<void(const ConnectionError&)> onError)
        : connection_(std::move(connection)), onError_(std::move(onError)) {}

    void send(const std::string& selector, std::vector<Value> arguments, std::function<void(Value)> onReply) override {
        detail::ConnectionAccess::sendCall(connection_, selector, std::move(arguments), std::move(onReply), onError_);
    }

private:
    std::shared_ptr<Connection> connection_;
    std::function<void(const ConnectionError&)> onError_;
};

}  // namespace

std::shared_ptr<Object> Connection::remoteObjectProxy() { return remoteObjectProxyWithErrorHandler(nullptr); }

std::shared_ptr<Object> Connection::remoteObjectProxyWithErrorHandler(
    std::function<void(const ConnectionError&)> handler) {
    const Interface* remote;
    {
        std::lock_guard lock(impl_->configMutex);
        remote = impl_->remoteInterface;
    }
    if (remote == nullptr) return std::make_shared<Object>();
    return remote->makeProxy(std::make_shared<ConnectionChannel>(shared_from_this(), std::move(handler)));
}

pid_t Connection::processIdentifier() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->peer.pid;
}

uid_t Connection::effectiveUserIdentifier() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->peer.uid;
}

std::uint64_t Connection::identity() const { return impl_->identity; }

std::shared_ptr<Connection> Connection::current() { return tCurrent.lock(); }

}  // namespace tw::platform::xpc
