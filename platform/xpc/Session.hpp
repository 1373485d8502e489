#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.hpp"
#include "platform/security/Requirement.hpp"
#include "platform/xpc/Connection.hpp"
#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/Protocol.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::platform::xpc::detail {

// What a connection does once it has a socket: frames written in order (held back while there is
// no socket), calls that wait for their replies, calls from the peer handed to the exported
// object, and the connection's end. Each socket the connection runs on is one session. A
// client's session that ends without ending the connection is an interruption: the calls it
// carried fail, and the next message connects again. An invalidation ends the connection for
// good.
//
// Everything it calls back runs on the connection's own serial queue. It belongs to one
// Connection, which outlives it; queued work holds that connection.
class Session {
  public:
    enum class Side { client, server };

    Session(Connection& owner, std::string serviceName, Side side, bool privileged);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::uint64_t identity() const { return identity_; }

    void setRemoteInterface(const Interface& interface);
    const Interface* remoteInterface() const;
    void setExportedInterface(const Interface& interface);
    void setExportedObject(std::shared_ptr<Object> object);
    void setRequirement(security::Requirement requirement);
    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);

    // The listener's side: the accepted, checked socket and its peer, run once resumed. With a
    // pin, every message must come from the pinned process. A frame begun must arrive whole
    // within `frameTime`. `slot` is held until the connection ends.
    void adoptSocket(int socketFd, const PeerCredentials& peer, std::shared_ptr<const PeerPin> pin,
                     std::chrono::milliseconds frameTime, std::shared_ptr<void> slot);
    // Hands the socket over instead of running it (-1 when there is none).
    int takeSocket();

    // Starts the connection's own thread; only the first call does anything.
    void resume(const std::shared_ptr<Connection>& self);
    void invalidate();
    // Ends the connection for good: fails what waits for a reply, calls the invalidation handler
    // and lets go of everything the connection held.
    void finish(const std::string& reason);

    void sendCall(const std::shared_ptr<Connection>& self, const std::string& selector,
                  std::vector<Value> args, std::function<void(Value)> onReply,
                  std::function<void(const ConnectionError&)> onError);
    // Sends a call and waits for its outcome, then runs `onReply` or `onError` on the calling
    // thread. On a client's session the caller reads the socket itself while nobody else does,
    // so the reply wakes only the thread waiting for it. Throws std::logic_error when called
    // from the connection's own queue, whose work could never run meanwhile.
    void sendCallAndWait(const std::shared_ptr<Connection>& self, const std::string& selector,
                         std::vector<Value> args, const std::function<void(Value)>& onReply,
                         const std::function<void(const ConnectionError&)>& onError);

    PeerCredentials peer() const;

    // The connection whose message is being handled on this thread, if any.
    static std::shared_ptr<Connection> current();

  private:
    enum class State { suspended, active, invalidated };

    struct OutFrame {
        std::string payload;
        std::uint64_t callId = 0;  // 0: not a call
    };
    // Where a synchronous call's outcome goes, instead of the connection's queue.
    struct SyncWait {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        std::optional<Value> value;
        ConnectionError::Kind errorKind = ConnectionError::Kind::interrupted;
        std::string errorSentence;
        void resolve(std::optional<Value> v, ConnectionError::Kind kind, std::string sentence);
    };
    struct Pending {
        Kind reply;
        std::function<void(Value)> onReply;
        std::function<void(const ConnectionError&)> onError;
        std::uint64_t session = 0;  // the session it was written in; 0 while waiting in the outbox
        std::shared_ptr<SyncWait> waiter;  // a synchronous call's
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

    std::string invalidatedSentence(const std::string& reason) const;

    // Queues or writes one frame. False when the connection is over.
    bool submit(OutFrame frame);
    void markSent(std::uint64_t callId, std::uint64_t inSession);

    // Handles one frame; answers why the session must end, if it must.
    // With `runHere`, what the frame calls may run on the reading thread when the queue is idle.
    std::optional<Stop> handleFrame(const std::shared_ptr<Connection>& self,
                                    const std::string& payload, std::uint64_t inSession,
                                    bool runHere);
    std::optional<std::string> handleCall(const std::shared_ptr<Connection>& self,
                                          const nlohmann::json& j, bool runHere);
    std::optional<std::string> handleReply(const std::shared_ptr<Connection>& self,
                                           const nlohmann::json& j, std::uint64_t inSession,
                                           bool runHere);

    // One frame read and handled: nothing there (only when not waiting), the session goes on, or
    // it must end.
    struct Step {
        bool nothing = false;
        std::optional<SessionEnd> end;
    };
    Step readOne(const std::shared_ptr<Connection>& self, int socketFd,
                 const std::shared_ptr<const PeerPin>& pin, std::uint64_t inSession,
                 std::string& payload, std::vector<std::optional<PeerCredentials>>& senders,
                 bool wait, bool runHere);
    // A synchronous caller reading the current session's socket until its call is answered,
    // while it may; returns when the reply was handled or someone else will see to it.
    void readUntilAnswered(const std::shared_ptr<Connection>& self, std::uint64_t callId);
    // Fails calls that cannot be answered any more: synchronous ones where they wait, the others
    // on the queue.
    void fail(const std::shared_ptr<Connection>& self, std::vector<Pending> failed,
              ConnectionError::Kind kind, const std::string& sentence);

    // Runs one session on an open, checked socket until it ends.
    SessionEnd runSession(const std::shared_ptr<Connection>& self, int socketFd,
                          const std::shared_ptr<const PeerPin>& pin);
    void interrupt(const std::shared_ptr<Connection>& self, std::uint64_t endedSession);
    void runClient(const std::shared_ptr<Connection>& self);
    void runServer(const std::shared_ptr<Connection>& self, int socketFd);

    Connection& owner_;
    const std::string name_;
    const Side side_;
    const bool privileged_;
    const std::uint64_t identity_;
    dispatch::Queue queue_;

    mutable std::mutex configMutex_;
    const Interface* remoteInterface_ = nullptr;
    const Interface* exportedInterface_ = nullptr;
    std::shared_ptr<Object> exportedObject_;
    std::optional<security::Requirement> requirement_;
    std::function<void()> invalidationHandler_;
    std::function<void()> interruptionHandler_;

    std::mutex writeMutex_;  // held while a frame is written; taken before stateMutex_
    mutable std::mutex stateMutex_;
    std::condition_variable stateCv_;
    State state_ = State::suspended;
    bool sessionReady_ = false;
    std::uint64_t session_ = 0;
    int fd_ = -1;
    std::deque<OutFrame> outbox_;
    bool finished_ = false;
    // Why the connection ended; calls made afterwards fail with it.
    std::string invalidationReason_;
    std::shared_ptr<Connection> keepAlive_;
    PeerCredentials peer_;
    std::shared_ptr<const PeerPin> pin_;           // the listener's side, until its session runs
    std::chrono::milliseconds frameTimeLimit_{0};  // the listener's side
    std::shared_ptr<void> slot_;                   // the listener's side, until finished

    // On a client's side, held by whoever reads the socket: its own thread or a synchronous
    // caller. Taken before writeMutex_.
    std::mutex readMutex_;
    // The running session's socket's reader: a server's is its thread's alone, a client's is
    // under readMutex_. Emptied when the session ends.
    wire::FrameReader reader_;
    // How a synchronous caller found the session to end; its thread ends it. Under readMutex_.
    std::optional<SessionEnd> endedByCaller_;
    std::shared_ptr<const PeerPin> sessionPin_;  // the running session's, under stateMutex_

    std::mutex pendingMutex_;
    std::uint64_t nextCallId_ = 1;
    std::map<std::uint64_t, Pending> pending_;
};

}  // namespace tw::platform::xpc::detail
