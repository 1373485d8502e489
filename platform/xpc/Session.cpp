/*
 * Runs one end of a service connection: calls and replies go out as JSON frames, and frames that
 * come in are matched to exported methods or waiting calls. resume() starts a thread that serves
 * sockets; a client's connects when the outbox has something and again after an interruption, a
 * server's serves its one socket and finishes. Handlers keep the queue's order, except that a
 * synchronous caller runs its own. Locks nest in one order: the reading turn, then writing, then
 * either state or pending calls, and those last two are not held together.
 */
#include "platform/xpc/Session.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "platform/json/BoundedJson.hpp"
#include "platform/log/Log.hpp"
#include "platform/xpc/ConnectionAccess.hpp"
#include "platform/xpc/RepeatedRefusals.hpp"
#include "platform/xpc/ServiceConnector.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::platform::xpc::detail {

using nlohmann::json;

namespace {

// Set only while a handler of an exported method runs on this thread. It is weak, so that it does
// not keep a connection alive.
thread_local std::weak_ptr<Connection> tCurrent;

std::atomic<std::uint64_t> gNextIdentity{1};

const log::Logger& xpcLog() {
    static const log::Logger logger("platform", "xpc");
    return logger;
}

json toJson(const Value& v) {
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            // An empty Value travels as null, which fromJson accepts back only for an optional
            // string.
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
            // The parser stores non-negative integers as unsigned, so -1 and 3.0 fail the first
            // test and 256 the second; nothing is cut down to fit.
            if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 255) {
                return Value(static_cast<std::uint8_t>(j.get<std::uint64_t>()));
            }
            return std::nullopt;
        case Kind::int64:
            // The unsigned form is tried first because a parsed 5 arrives as one.
            // 9223372036854775808, one above the largest int64, is refused here instead of
            // wrapping to a negative number.
            if (j.is_number_unsigned()) {
                if (j.get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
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
    // 0 is kept out because an OutFrame with callId 0 is a frame that belongs to no call.
    if (!j.is_number_unsigned() || j.get<std::uint64_t>() == 0) return std::nullopt;
    return j.get<std::uint64_t>();
}

std::string encodeCall(std::uint64_t id, const std::string& selector,
                       const std::vector<Value>& args) {
    json a = json::array();
    for (const auto& v : args) a.push_back(toJson(v));
    return json{{"call", selector}, {"id", id}, {"args", std::move(a)}}.dump();
}

std::string encodeReply(std::uint64_t id, const Value& value) {
    return json{{"reply", id}, {"value", toJson(value)}}.dump();
}

// Logs why a connection was closed: a peer that connects and breaks the protocol again and again
// gets the same line once a while, as a refused client does, on this machine's clock (the Mac's
// may run many times faster). The kind leaves out the numbers and paths (process ids, sizes) that
// would make each close look new.
void logClosing(const std::string& service, uid_t uid, const std::string& reason,
                const std::string& line) {
    // The record of what was said is shared by all connections of the process, whose threads may
    // close at the same time. The lock covers only the decision, not the writing of the log.
    static std::mutex mutex;
    static RepeatedRefusals said;
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex);
        text = said.note(uid, service + " " + reason, line, std::chrono::steady_clock::now());
    }
    if (text) xpcLog().error(*text);
}

}  // namespace

Session::Session(Connection& owner, std::string serviceName, Side side, bool privileged)
    : owner_(owner),
      name_(std::move(serviceName)),
      side_(side),
      privileged_(privileged),
      identity_(gNextIdentity.fetch_add(1)),
      queue_("xpc.connection." + name_) {}

Session::~Session() {
    std::lock_guard lock(stateMutex_);
    // Only a socket that was adopted and neither resumed nor taken is still here: resume() moves a
    // server's socket to its thread, and runSession closes the one it used and sets this to -1.
    if (fd_ >= 0) ::close(fd_);
}

std::string Session::invalidatedSentence(const std::string& reason) const {
    return "The connection to the service " + name_ + " was invalidated: " + reason;
}

// --- configuration ---

void Session::setRemoteInterface(const Interface& interface) {
    std::lock_guard lock(configMutex_);
    // Only the address is kept, so the interface has to outlive the session.
    remoteInterface_ = &interface;
}

const Interface* Session::remoteInterface() const {
    std::lock_guard lock(configMutex_);
    return remoteInterface_;
}

void Session::setExportedInterface(const Interface& interface) {
    std::lock_guard lock(configMutex_);
    exportedInterface_ = &interface;
}

void Session::setExportedObject(std::shared_ptr<Object> object) {
    std::lock_guard lock(configMutex_);
    exportedObject_ = std::move(object);
}

void Session::setRequirement(security::Requirement requirement) {
    std::lock_guard lock(configMutex_);
    requirement_ = std::move(requirement);
}

void Session::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(configMutex_);
    invalidationHandler_ = std::move(handler);
}

void Session::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard lock(configMutex_);
    interruptionHandler_ = std::move(handler);
}

void Session::adoptSocket(int socketFd, const PeerCredentials& peer,
                          std::shared_ptr<const PeerPin> pin, std::chrono::milliseconds frameTime,
                          std::shared_ptr<void> slot) {
    std::lock_guard lock(stateMutex_);
    // From here the session owns the descriptor, until takeSocket() or resume() moves it on.
    fd_ = socketFd;
    peer_ = peer;
    pin_ = std::move(pin);
    frameTimeLimit_ = frameTime;
    reader_.setWholeWithin(frameTime);
    slot_ = std::move(slot);
}

int Session::takeSocket() {
    std::lock_guard lock(stateMutex_);
    int socketFd = fd_;
    // The caller now owns the descriptor and has to close it; the destructor finds -1 and leaves
    // it alone.
    fd_ = -1;
    return socketFd;
}

PeerCredentials Session::peer() const {
    std::lock_guard lock(stateMutex_);
    return peer_;
}

std::shared_ptr<Connection> Session::current() {
    return tCurrent.lock();
}

// --- starting and ending ---

void Session::resume(const std::shared_ptr<Connection>& self) {
    int serverFd = -1;
    {
        std::lock_guard lock(stateMutex_);
        // Only the first call has an effect. A second thread is never started, and an invalidated
        // session does not come back to life.
        if (state_ != State::suspended) return;
        state_ = State::active;
        // The session holds its own connection from here until finish() lets go of it, so a
        // running connection lives on even when its user drops the last reference.
        keepAlive_ = self;
        if (side_ == Side::server) {
            // Until runSession puts the socket back there is none in fd_, so frames submitted
            // meanwhile go to the outbox. An invalidate() in that gap has nothing to shut down;
            // runSession sees the state and closes the socket.
            serverFd = fd_;
            fd_ = -1;
        }
    }
    // The thread holds the connection, and with it this session.
    if (side_ == Side::server) {
        std::thread([this, self, serverFd] { runServer(self, serverFd); }).detach();
    } else {
        std::thread([this, self] { runClient(self); }).detach();
    }
}

void Session::invalidate() {
    bool running;
    {
        std::lock_guard lock(stateMutex_);
        if (state_ == State::invalidated) return;
        // Noted before the state is overwritten, as it decides who calls finish().
        running = state_ == State::active;
        state_ = State::invalidated;
        // A running session's reader wakes up; a listener's connection not yet resumed closes.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        // Wakes a client's thread that waits for its first frame and has no socket that could wake
        // it.
        stateCv_.notify_all();
    }
    // A running connection's own thread finishes it; a suspended one has no thread.
    if (!running) finish("the connection was invalidated by this process");
}

// Ends the connection for good, once, whichever thread comes first. The state changes before the
// waiting calls are collected, so that a later submit() is turned down instead of adding to an
// outbox nobody empties.
void Session::finish(const std::string& reason) {
    std::shared_ptr<Connection> self;
    {
        std::lock_guard lock(stateMutex_);
        if (finished_) return;
        finished_ = true;
        invalidationReason_ = reason;
        state_ = State::invalidated;
        sessionReady_ = false;
        outbox_.clear();
        // Moved to a local variable, so that dropping what may be the last reference does not
        // destroy this session in the middle of the function; the block queued below then holds
        // it.
        self = std::move(keepAlive_);
        // The listener counts the connection as open until here.
        slot_.reset();
    }
    // A connection that was never resumed has no reference to itself. This needs some shared_ptr
    // to still hold the connection.
    if (!self) self = owner_.shared_from_this();
    std::vector<Pending> failed;
    {
        // The entries are taken out under the lock and failed outside it, so that no handler or
        // waiter is reached with the lock held.
        std::lock_guard lock(pendingMutex_);
        for (auto& [id, p] : pending_) failed.push_back(std::move(p));
        pending_.clear();
    }
    fail(self, std::move(failed), ConnectionError::Kind::invalidated, invalidatedSentence(reason));
    // Queued after the failures above, so the error handlers of waiting calls run before the
    // invalidation handler.
    queue_.async([this, self]() mutable {
        std::function<void()> handler;
        std::shared_ptr<Object> exported;
        {
            std::lock_guard lock(configMutex_);
            // The handlers are moved out rather than copied: one that captures the connection
            // would otherwise keep it alive in a circle.
            handler = std::move(invalidationHandler_);
            invalidationHandler_ = nullptr;
            interruptionHandler_ = nullptr;
            exported = std::move(exportedObject_);
        }
        // Let go of the exported object first: whoever the handler tells that the connection
        // ended may then rely on it holding nothing of theirs.
        exported.reset();
        // Called without the lock, so a handler may itself use the setters.
        if (handler) handler();
    });
}

// --- sending ---

bool Session::submit(OutFrame frame) {
    // Held for the whole of the submission: frames of two threads do not mix on the socket, and
    // runSession, which closes the socket under this lock, cannot do so in the middle of a write.
    std::lock_guard writeLock(writeMutex_);
    int target;
    std::uint64_t currentSession;
    {
        std::lock_guard lock(stateMutex_);
        if (state_ == State::invalidated) return false;
        // Before a session is ready the frame is kept, and that alone makes a client's thread
        // connect. True here means accepted, not sent.
        if (!sessionReady_) {
            outbox_.push_back(std::move(frame));
            stateCv_.notify_all();
            return true;
        }
        target = fd_;
        currentSession = session_;
    }
    // Marked before the write, since the reply may be read by another thread before writeFrame
    // returns. Were the mark missing then, handleReply would take it for a reply to no call and
    // close the connection.
    if (frame.callId != 0) markSent(frame.callId, currentSession);
    if (!wire::writeFrame(target, frame.payload))
        ::shutdown(target, SHUT_RDWR);  // the reader ends the session
    // True even after a failed write: the call is marked with this session, so it fails when the
    // reader ends the session, and the caller must not report it as well.
    return true;
}

void Session::markSent(std::uint64_t callId, std::uint64_t inSession) {
    std::lock_guard lock(pendingMutex_);
    auto it = pending_.find(callId);
    // The entry may be gone already if the connection finished meanwhile.
    if (it != pending_.end()) it->second.session = inSession;
}

void Session::sendCall(const std::shared_ptr<Connection>& self, const std::string& selector,
                       std::vector<Value> args, std::function<void(Value)> onReply,
                       std::function<void(const ConnectionError&)> onError) {
    const Interface* remote = remoteInterface();
    const Method* method = remote ? remote->find(selector) : nullptr;
    // Neither block is called for an unknown selector; the log line is the only sign of it.
    if (method == nullptr) {
        xpcLog().fault("no method " + selector + " in the remote interface of " + name_);
        return;
    }
    std::uint64_t id;
    {
        std::lock_guard lock(pendingMutex_);
        id = nextCallId_++;
        // Registered before it is sent, so that a reply always finds it. Session 0 says it has not
        // been written yet, which is why interrupt() passes over calls still in the outbox.
        // onError is copied, as it is needed again below if the frame is turned down.
        pending_.emplace(id, Pending{method->reply, std::move(onReply), onError, 0, nullptr});
    }
    if (!submit(OutFrame{encodeCall(id, selector, args), id})) {
        {
            std::lock_guard lock(pendingMutex_);
            pending_.erase(id);
        }
        if (onError) {
            // The error is made on the queue: copies of an exception share its text between
            // threads in a way race checkers cannot follow.
            std::string reason;
            {
                std::lock_guard lock(stateMutex_);
                // invalidate() sets the state before finish() records the reason, so a call made
                // between the two finds no reason yet and gets the usual one.
                reason = invalidationReason_.empty()
                             ? "the connection was invalidated by this process"
                             : invalidationReason_;
            }
            queue_.async([self, onError, sentence = invalidatedSentence(reason)] {
                onError(ConnectionError(ConnectionError::Kind::invalidated, sentence));
            });
        }
    }
}

void Session::SyncWait::resolve(std::optional<Value> v, ConnectionError::Kind kind,
                                std::string sentence) {
    std::lock_guard lock(mutex);
    // The first result counts. finish() may already have failed this call when sendCallAndWait,
    // turned down by submit(), resolves it too.
    if (done) return;
    done = true;
    value = std::move(v);
    errorKind = kind;
    errorSentence = std::move(sentence);
    answered.notify_all();
}

void Session::fail(const std::shared_ptr<Connection>& self, std::vector<Pending> failed,
                   ConnectionError::Kind kind, const std::string& sentence) {
    std::vector<std::function<void(const ConnectionError&)>> handlers;
    for (auto& p : failed) {
        // A synchronous caller is blocked on its waiter and is woken directly, without the queue;
        // the other calls get their error in one block on the queue, all from the same error
        // object.
        if (p.waiter) {
            p.waiter->resolve(std::nullopt, kind, sentence);
        } else if (p.onError) {
            handlers.push_back(std::move(p.onError));
        }
    }
    if (handlers.empty()) return;
    queue_.async([self, handlers = std::move(handlers), kind, sentence] {
        ConnectionError error(kind, sentence);
        for (const auto& h : handlers) h(error);
    });
}

void Session::sendCallAndWait(const std::shared_ptr<Connection>& self, const std::string& selector,
                              std::vector<Value> args, const std::function<void(Value)>& onReply,
                              const std::function<void(const ConnectionError&)>& onError) {
    if (queue_.isCurrent()) {
        throw std::logic_error("a synchronous call of " + selector + " was made on the queue of " +
                               "its own connection, which could never run its reply");
    }
    const Interface* remote = remoteInterface();
    const Method* method = remote ? remote->find(selector) : nullptr;
    if (method == nullptr) {
        xpcLog().fault("no method " + selector + " in the remote interface of " + name_);
        return;
    }
    auto waiter = std::make_shared<SyncWait>();
    std::uint64_t id;
    {
        std::lock_guard lock(pendingMutex_);
        id = nextCallId_++;
        // The entry carries no blocks, only the waiter: the calling thread runs onReply or onError
        // itself once the wait is over.
        pending_.emplace(id, Pending{method->reply, nullptr, nullptr, 0, waiter});
    }
    if (!submit(OutFrame{encodeCall(id, selector, args), id})) {
        {
            std::lock_guard lock(pendingMutex_);
            pending_.erase(id);
        }
        std::string reason;
        {
            std::lock_guard lock(stateMutex_);
            reason = invalidationReason_.empty() ? "the connection was invalidated by this process"
                                                 : invalidationReason_;
        }
        // Resolving the waiter here lets the wait below end at once, so a call that was turned
        // down and one that failed later take the same way out.
        waiter->resolve(std::nullopt, ConnectionError::Kind::invalidated,
                        invalidatedSentence(reason));
    }
    // Only a client's thread shares its reading; on a server's side it alone reads. When this
    // returns without an answer, the wait below leaves the rest to the connection's thread.
    if (side_ == Side::client) readUntilAnswered(self, id);
    std::unique_lock lock(waiter->mutex);
    waiter->answered.wait(lock, [&] { return waiter->done; });
    if (waiter->value) {
        if (onReply) onReply(std::move(*waiter->value));
    } else if (onError) {
        onError(ConnectionError(waiter->errorKind, waiter->errorSentence));
    }
}

// Lets a thread that waits for its reply read the socket itself, which saves a switch from the
// connection's thread. It takes the reading turn anew for each frame and gives up as soon as the
// session is not the one the call was sent in.
void Session::readUntilAnswered(const std::shared_ptr<Connection>& self, std::uint64_t callId) {
    std::string payload;
    std::vector<std::optional<PeerCredentials>> senders;
    for (;;) {
        std::lock_guard readLock(readMutex_);
        // Another caller has already found the end of the session; the connection's thread is
        // about to carry it out.
        if (endedByCaller_) return;
        int socketFd;
        std::uint64_t inSession;
        std::shared_ptr<const PeerPin> pin;
        {
            std::lock_guard lock(stateMutex_);
            // With no session ready the call is still in the outbox, and the connection's thread
            // will connect, send it and read the reply.
            if (!sessionReady_ || state_ == State::invalidated) return;
            socketFd = fd_;
            inSession = session_;
            pin = sessionPin_;
        }
        bool answered;
        {
            // Once the reply is taken (or the call was sent in no running session) the socket
            // is left to the connection's thread.
            std::lock_guard lock(pendingMutex_);
            auto it = pending_.find(callId);
            // A missing entry was answered or has failed. One with another number, for example 0
            // while session 2 runs, has not been written in this session.
            answered = it == pending_.end() || it->second.session != inSession;
        }
        // What other frames call goes to the queue: run here, it could wait on this very lock.
        // Whole frames that came with the reply are handled before the turn is left: the
        // connection's thread may be waiting on the socket, which has nothing more to wake it.
        if (answered && !reader_.ready()) return;
        // Unlike the connection's thread, this one may block in the read, with the turn held,
        // until a frame comes.
        Step step = readOne(self, socketFd, pin, inSession, payload, senders, true, false);
        if (step.end) {
            // The connection's thread wakes up to end the session as told.
            endedByCaller_ = std::move(step.end);
            ::shutdown(socketFd, SHUT_RDWR);
            return;
        }
    }
}

// --- receiving ---

std::optional<Session::Stop> Session::handleFrame(const std::shared_ptr<Connection>& self,
                                                  const std::string& payload,
                                                  std::uint64_t inSession, bool runHere) {
    // Copies and comparisons of a value recurse once per level: a peer's frame never gets that far
    // when it nests deeper than any message of the protocol could.
    const bool tooDeep = platform::json::nestsDeeperThan(payload);
    // Parsing does not throw: malformed text gives a discarded value, which is no object and so
    // ends as a violation below.
    json j = tooDeep ? json(json::value_t::discarded) : json::parse(payload, nullptr, false);
    std::optional<std::string> violation;
    if (tooDeep) {
        violation = "a message that nests too deeply";
    } else if (!j.is_object()) {
        violation = "a message that is not a JSON object";
    } else if (j.contains("call")) {
        violation = handleCall(self, j, runHere);
    } else if (j.contains("reply")) {
        violation = handleReply(self, j, inSession, runHere);
    } else if (auto reason = ConnectionAccess::refusalIn(payload);
               reason && side_ == Side::client) {
        // A refusal is a regular answer of the service, not a breach of the protocol: readOne
        // passes its sentence on as it is and logs nothing. On a server's side the same frame
        // counts as one of unknown kind.
        return Stop{false, ConnectionAccess::refusedSentence(*reason)};
    } else {
        violation = "a message of unknown kind";
    }
    if (violation) return Stop{true, *violation};
    return std::nullopt;
}

std::optional<std::string> Session::handleCall(const std::shared_ptr<Connection>& self,
                                               const json& j, bool runHere) {
    // Exactly these three fields are accepted. The order of the tests matters: indexing a constant
    // JSON object with a key it lacks is undefined, so contains() comes before each use, and
    // handleFrame has already seen the key call.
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
        std::lock_guard lock(configMutex_);
        exported = exportedInterface_;
        object = exportedObject_;
    }
    const Method* method = exported ? exported->find(selector) : nullptr;
    // The peer gets the same answer whether the interface, the object or the method is missing.
    if (method == nullptr || !object || !exported->isAdoptedBy(*object)) {
        return "a call of the unknown method " + selector;
    }
    const auto& args = j["args"];
    if (args.size() != method->arguments.size())
        return "a call of " + selector + " with the wrong number of arguments";
    std::vector<Value> values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // For a method that takes a string and a uint8, the arguments ["a", 256] stop at the
        // second, and the reason names argument 2. The handler runs only when all of them have
        // converted.
        auto v = fromJson(args[i], method->arguments[i]);
        if (!v) {
            return "a call of " + selector + " whose argument " + std::to_string(i + 1) +
                   " is not a " + std::string(kindName(method->arguments[i]));
        }
        values.push_back(std::move(*v));
    }
    // A handler may keep the sink for as long as it likes. A strong reference in it would keep the
    // connection alive, so a late answer simply finds the connection gone.
    std::weak_ptr<Connection> weak = self;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t callId = *id;
    // While the connection lives, so does its session.
    ReplySink sink = [this, weak, answered, callId](Value v) {
        // Only the first answer is sent. The other side erases its entry on the first reply, and
        // would close the connection over a second one as a reply to no call.
        if (answered->exchange(true)) return;
        if (auto c = weak.lock()) submit(OutFrame{encodeReply(callId, v), 0});
    };
    // Straight from the reader when the connection has nothing else to run; the queue's order
    // and one-at-a-time rule hold all the same.
    auto work = [self, method, object, values = std::move(values),
                 sink = std::move(sink)]() mutable {
        tCurrent = self;
        try {
            method->invoke(*object, std::move(values), std::move(sink));
        } catch (const std::exception& e) {
            // The exception stops here, so the thread goes on. If the handler had not answered
            // yet, the peer's call stays open until the connection ends.
            xpcLog().fault("the handler of " + method->selector + " threw: " + e.what());
        }
        tCurrent.reset();
    };
    if (runHere) {
        queue_.asyncOrRunHere(std::move(work));
    } else {
        queue_.async(std::move(work));
    }
    return std::nullopt;
}

std::optional<std::string> Session::handleReply(const std::shared_ptr<Connection>& self,
                                                const json& j, std::uint64_t inSession,
                                                bool runHere) {
    if (j.size() != 2 || !j.contains("value")) return "a malformed reply";
    auto id = messageId(j["reply"]);
    if (!id) return "a reply without a valid id";
    Pending entry;
    std::optional<Value> value;
    {
        std::lock_guard lock(pendingMutex_);
        auto it = pending_.find(*id);
        // The session is compared as well as the id: a reply counts only in the session that
        // carried its call, not in one opened after an interruption.
        if (it == pending_.end() || it->second.session != inSession) return "a reply to no call";
        // A reply of the wrong type leaves its call waiting, to fail with the connection.
        value = fromJson(j["value"], it->second.reply);
        if (!value) return "a reply that is not a " + std::string(kindName(it->second.reply));
        // Taken out under the lock, so that interrupt() and finish() no longer find the call and
        // cannot fail it after its answer.
        entry = std::move(it->second);
        pending_.erase(it);
    }
    if (entry.waiter) {
        // Its caller runs the reply block itself.
        entry.waiter->resolve(std::move(value), ConnectionError::Kind::interrupted, "");
        return std::nullopt;
    }
    auto work = [self, onReply = std::move(entry.onReply), v = std::move(*value)]() mutable {
        if (onReply) onReply(std::move(v));
    };
    if (runHere) {
        queue_.asyncOrRunHere(std::move(work));
    } else {
        queue_.async(std::move(work));
    }
    return std::nullopt;
}

// --- sessions ---

Session::SessionEnd Session::runSession(const std::shared_ptr<Connection>& self, int socketFd,
                                        const std::shared_ptr<const PeerPin>& pin) {
    std::uint64_t thisSession;
    {
        // Kept until the outbox is flushed: a thread that sees the session ready must not get its
        // frame out ahead of those queued earlier.
        std::lock_guard writeLock(writeMutex_);
        std::deque<OutFrame> toFlush;
        {
            std::lock_guard lock(stateMutex_);
            // The connection may have been invalidated while the socket was on its way here. No
            // other code knows this descriptor yet, so it is closed on the spot.
            if (state_ == State::invalidated) {
                ::close(socketFd);
                return {true, "the connection was invalidated by this process"};
            }
            fd_ = socketFd;
            // Each socket gets a new number, which ties calls to the session they were written in.
            thisSession = ++session_;
            sessionReady_ = true;
            sessionPin_ = pin;
            toFlush.swap(outbox_);
        }
        // A client is told that it was admitted before it gets any reply, even one queued before
        // the session was ready.
        if (side_ == Side::server)
            toFlush.push_front(OutFrame{ConnectionAccess::admittedFrame(), 0});
        for (auto& f : toFlush) {
            // Marked first for the same reason as in submit(): the reply may overtake the return
            // of the write.
            if (f.callId != 0) markSent(f.callId, thisSession);
            if (!wire::writeFrame(socketFd, f.payload)) {
                ::shutdown(socketFd, SHUT_RDWR);
                break;
            }
        }
    }

    SessionEnd end{false, ""};
    std::string payload;
    std::vector<std::optional<PeerCredentials>> senders;
    // The thread waits for the socket to have something before it reads: on a client's side
    // without the reading turn, so a synchronous caller can read its own reply meanwhile. A whole
    // frame already kept is read at once (the socket would not wake anyone for it). Waiting in
    // poll() and then taking everything that came in one read answers sooner than waiting in the
    // read itself when the peer takes a while (a request that goes on to the Mac), as measured
    // on the helper's requests. Whoever ends the session holds the turn until the socket is
    // closed.
    std::unique_lock readLock(readMutex_, std::defer_lock);
    const bool sharesReading = side_ == Side::client;
    for (;;) {
        // Only a client takes the turn inside the loop. A server's thread takes it just once, at
        // the end, so every way out of the loop leaves it held.
        if (sharesReading) readLock.lock();
        if (!endedByCaller_ && !reader_.ready()) {
            if (readLock.owns_lock()) readLock.unlock();
            pollfd ready{socketFd, POLLIN, 0};
            // A poll cut short by a signal is no failure; the loop goes on to the read.
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                readLock.lock();
                end = {false, "the connection's socket could not be watched"};
                break;
            }
            if (sharesReading) readLock.lock();
        }
        // Checked again after the wait, as the caller that stored an end shut the socket down to
        // wake this thread.
        if (endedByCaller_) {
            end = std::move(*endedByCaller_);
            endedByCaller_.reset();
            break;
        }
        // A client's caller may have taken what woke us: only a frame begun is waited for.
        const bool wait = !sharesReading;
        // A client does not wait here for a frame that a synchronous caller has already taken; it
        // would block with the turn held. A server has no such rival and waits.
        Step step = readOne(self, socketFd, pin, thisSession, payload, senders, wait, true);
        if (step.end) {
            end = std::move(*step.end);
            if (!readLock.owns_lock()) readLock.lock();
            break;
        }
        if (readLock.owns_lock()) readLock.unlock();
    }

    ::shutdown(socketFd, SHUT_RDWR);
    {
        // With both locks held no submit() is writing, and none can pick up the descriptor
        // afterwards. Otherwise a late frame could go to an unrelated file that was given the same
        // number.
        std::lock_guard writeLock(writeMutex_);
        std::lock_guard lock(stateMutex_);
        sessionReady_ = false;
        fd_ = -1;
        sessionPin_.reset();
        ::close(socketFd);
        // An invalidate() by this process shuts the socket down, which the reader sees as the peer
        // closing. For a client that alone would be an interruption, so the end is made final
        // here.
        if (state_ == State::invalidated && !end.terminal) {
            end = {true, "the connection was invalidated by this process"};
        }
    }
    endedByCaller_.reset();
    // A half-read frame of this socket must not be joined to the first bytes of the next one. It
    // is cleared while the turn is still held, so no synchronous caller sees the remains.
    reader_.clear();
    readLock.unlock();
    // After a final end, finish() fails the calls instead, as invalidated rather than interrupted.
    if (!end.terminal) interrupt(self, thisSession);
    return end;
}

Session::Step Session::readOne(const std::shared_ptr<Connection>& self, int socketFd,
                               const std::shared_ptr<const PeerPin>& pin, std::uint64_t inSession,
                               std::string& payload,
                               std::vector<std::optional<PeerCredentials>>& senders, bool wait,
                               bool runHere) {
    senders.clear();
    // Senders are collected only when there is a pin to compare them with.
    auto r = reader_.read(socketFd, payload, pin ? &senders : nullptr, wait);
    // Nothing to read is not an end: the caller goes back to waiting.
    if (r == wire::ReadResult::nothing) return {true, std::nullopt};
    std::optional<Stop> stop;
    if (r == wire::ReadResult::frame) {
        // Whoever holds the socket can write to it; only the process that was checked may.
        for (const auto& sender : senders) {
            if (auto stranger = pin->strangerIn(sender)) {
                stop = Stop{true, *stranger};
                break;
            }
        }
        // ... and only while it runs no code but what it was checked with.
        if (!stop && pin) {
            if (auto changed = pin->changedCodeIn()) stop = Stop{true, *changed};
        }
        // The payload is parsed only after its senders and the peer's code have passed.
        if (!stop) stop = handleFrame(self, payload, inSession, runHere);
        if (!stop) return {};
    } else if (r == wire::ReadResult::oversized) {
        stop =
            Stop{true, "a message larger than " + std::to_string(wire::kMaxFrameSize) + " bytes"};
    } else if (r == wire::ReadResult::late) {
        stop = Stop{true, "a message that did not arrive whole within " +
                              std::to_string(frameTimeLimit_.count()) + " ms"};
    }
    // Violations are logged and worded as something the peer sent; a refusal by the service, just
    // below, ends the session with its own sentence.
    if (stop && stop->violation) {
        const PeerCredentials who = peer();
        logClosing(name_, who.uid, stop->reason,
                   "closing the connection of " + name_ + " (peer " + std::to_string(who.pid) +
                       "): it sent " + stop->reason);
        return {false, SessionEnd{true, "the peer sent " + stop->reason}};
    }
    if (stop) return {false, SessionEnd{true, stop->reason}};
    // What is left is a socket that closed or failed. For a server this is final. For a client it
    // is only an interruption: runClient goes back to waiting and connects again for the next
    // frame.
    return {false, SessionEnd{side_ == Side::server, "the peer closed the connection"}};
}

void Session::interrupt(const std::shared_ptr<Connection>& self, std::uint64_t endedSession) {
    std::vector<Pending> failed;
    {
        std::lock_guard lock(pendingMutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            // When session 3 ends, calls marked 3 fail, while those still at 0 stay for session 4.
            if (it->second.session == endedSession) {
                failed.push_back(std::move(it->second));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    fail(self, std::move(failed), ConnectionError::Kind::interrupted,
         "The connection to the service " + name_ + " was interrupted");
    queue_.async([this, self] {
        std::function<void()> handler;
        {
            std::lock_guard lock(configMutex_);
            // Copied, not moved as in finish(), since a connection can be interrupted more than
            // once.
            handler = interruptionHandler_;
        }
        if (handler) handler();
    });
}

void Session::runClient(const std::shared_ptr<Connection>& self) {
    ServiceConnector connector(name_, privileged_);
    ServiceConnector::Client client;
    // The connector gets functions instead of copies, so it can see a requirement or an
    // invalidation that came after it started.
    client.requirement = [this] {
        std::lock_guard lock(configMutex_);
        return requirement_;
    };
    client.cancelled = [this] {
        std::lock_guard lock(stateMutex_);
        return state_ == State::invalidated;
    };
    client.peerSeen = [this](const PeerCredentials& peer) {
        std::lock_guard lock(stateMutex_);
        peer_ = peer;
    };
    for (;;) {
        {
            std::unique_lock lock(stateMutex_);
            // No socket is opened until there is something to send, both at the start and after an
            // interruption. The frame that ended the wait stays in the outbox until runSession
            // writes it.
            stateCv_.wait(lock, [&] { return state_ == State::invalidated || !outbox_.empty(); });
            if (state_ == State::invalidated) break;
        }
        ServiceConnector::Result c = connector.connect(client);
        // A failed connection is final and is not tried again here; finish() fails the calls that
        // were waiting for it with this reason.
        if (c.fd < 0) {
            xpcLog().notice("couldn't connect to " + name_ + ": " + c.failure);
            finish(c.failure);
            return;
        }
        SessionEnd end = runSession(self, c.fd, c.pin);
        // Without a final end the loop starts over, with the queued frames and waiting calls of
        // the next session untouched.
        if (end.terminal) {
            finish(end.reason);
            return;
        }
    }
    finish("the connection was invalidated by this process");
}

void Session::runServer(const std::shared_ptr<Connection>& self, int socketFd) {
    std::shared_ptr<const PeerPin> pin;
    {
        std::lock_guard lock(stateMutex_);
        // Moved out, as a server's connection has just one session to use it in.
        pin = std::move(pin_);
    }
    SessionEnd end = runSession(self, socketFd, pin);
    // Whatever ended the session ends the connection too, since a server cannot connect back to
    // its client.
    finish(end.reason);
}

}  // namespace tw::platform::xpc::detail
