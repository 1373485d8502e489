#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/xpc/Connection.hpp"
#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc {

class Listener;

// How a listener checks the process at the other end of a socket (checkPeerCode unless a test
// puts in its own).
using PeerChecker = std::function<PeerVerdict(int socketFd, const PeerCredentials& peer,
                                              const security::Requirement& requirement,
                                              const PeerCheckLimits& limits)>;

// Decides about each new connection. It configures the connection (exported interface and
// object, handlers), resumes it and answers true; false refuses it.
class ListenerDelegate {
  public:
    virtual ~ListenerDelegate() = default;
    virtual bool shouldAcceptNewConnection(Listener& listener,
                                           const std::shared_ptr<Connection>& connection) = 0;
};

// Serves a named service: binds the service's socket (in the system domain when this process
// runs as the simulated Mac's root user, else in its user's domain) and accepts connections.
// Each client's process and code are checked against the connection code-signing requirement
// (PeerCheck) before the delegate hears of it; a client that fails is told it was refused and
// closed, and nothing it sent is read. A client the delegate accepts is told it was admitted;
// from then on every message must come from the process that was checked, running the
// executable it was checked with and no code that would fail the check (the process is checked
// again whenever its executable mappings change), or the connection closes.
//
// Every user's checks take a bounded share of this process's time (CheckBudgets): a client of a
// user whose share is used up is refused without a check, after a pause, and so costs no thread
// and no hash. Clients of this process's own user are not counted (that user could stop this
// process anyway). A process that was refused is refused again without a check for a while, as
// long as it runs the same program (RefusedProcesses). Refusals are logged once a minute for each
// user and kind of reason (RepeatedRefusals). Without a delegate every connection is refused.
//
// A Listener is a handle; copies refer to the same listener. It stops when invalidated or when
// the last handle is gone.
class Listener {
  public:
    // Clients checked at the same time; more wait for their turn, up to a limit, beyond which a
    // client is refused at once. Each check is bounded in size and time (PeerCheckLimits).
    // Users take turns: the clients of one user are checked one at a time and may hold only a
    // few places in the queue, so however many clients one user sends, another user's client is
    // checked as soon as a checker is free.
    static constexpr std::size_t kMaxChecksInFlight = 8;
    static constexpr std::size_t kMaxWaitingConnections = 64;
    static constexpr std::size_t kMaxWaitingPerUser = 8;
    // Admitted connections of one user open at a time; one more is refused before its check.
    static constexpr std::size_t kMaxConnectionsPerUser = 16;
    // How long an admitted client may take to send a frame it has begun; one slower is closed.
    static constexpr std::chrono::milliseconds kFrameTimeLimit{5000};
    // A check still running at its deadline (a read of the peer's executable that never returns,
    // say from a file system that does not answer) is abandoned: the client is refused and the
    // check finishes on a thread of its own, its verdict dropped. Each such thread is held until
    // its read returns, so while this many are, new clients are refused without a check.
    static constexpr std::size_t kMaxAbandonedChecks = 16;
    // A client whose user's share of checks is used up, or whose user has kMaxWaitingPerUser
    // waiting already, waits this long before it hears that it was refused: a user that knocks
    // again as soon as it is refused then waits between knocks, instead of keeping this process
    // busy refusing. So many clients of one user, and of all, wait at once (fewer where this
    // process may open only a few files); more are refused at once.
    static constexpr std::chrono::milliseconds kRefusalPause{1000};
    static constexpr std::size_t kMaxPausedPerUser = 256;
    static constexpr std::size_t kMaxPaused = 1024;

    explicit Listener(std::string machServiceName);
    ~Listener();
    Listener(const Listener&) = default;
    Listener& operator=(const Listener&) = default;

    // Held weakly, like a delegate should be.
    void setDelegate(std::weak_ptr<ListenerDelegate> delegate);

    // Throws security::SecurityError when the text is malformed.
    void setConnectionCodeSigningRequirement(std::string_view requirement);

    // Replaces how clients are checked and how long a check may take before it is abandoned
    // (tests put in checks that block); call before resume().
    void setPeerChecker(PeerChecker checker,
                        std::chrono::milliseconds timeLimit = PeerCheckLimits::kTimeLimit);
    // Replaces kFrameTimeLimit for the connections admitted from then on (tests shorten it).
    void setFrameTimeLimit(std::chrono::milliseconds limit);

    // Starts serving. Throws tw::Error when the service cannot be served (an invalid name, a
    // service folder that is not safe, another process already serving the name).
    void resume();
    void invalidate();

    struct Impl;

  private:
    explicit Listener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<void> lifetime_;
};

}  // namespace tw::platform::xpc
