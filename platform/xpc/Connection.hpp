#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Error.hpp"
#include "platform/xpc/Protocol.hpp"

namespace tw::platform::xpc {

// Connection options.
namespace options {
inline constexpr std::uint64_t none = 0;
// The service is a launch daemon of the system domain: look it up there only, and accept only a
// peer run by the simulated Mac's root user.
inline constexpr std::uint64_t privileged = 4096;
}  // namespace options

// Why a message got no reply. what() is the sentence.
class ConnectionError : public Error {
  public:
    enum class Kind {
        // The peer went away; the connection can be used again (the next message reconnects).
        interrupted,
        // The connection is over for good: it could not be made, the peer was refused or broke
        // the protocol, or it was invalidated.
        invalidated,
    };

    ConnectionError(Kind kind, const std::string& sentence) : Error(sentence), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool operator==(const ConnectionError& other) const {
        return kind_ == other.kind_ && std::string(what()) == other.what();
    }

  private:
    Kind kind_;
};

class Listener;
namespace detail {
struct ConnectionAccess;
class Session;
}  // namespace detail

// One end of the service link. A client makes one with create(); a listener hands its delegate
// one for each accepted client. A connection starts suspended: configure it, then resume() it.
// From then on it lives until it is invalidated (by invalidate(), by its peer's end on the
// listener's side, or by a failure), even when nobody holds it.
//
// Everything a connection calls (the exported object's methods, reply blocks, error handlers,
// the interruption and invalidation handlers) runs on the connection's own serial queue, in the
// order the messages arrived. A client connects on its first message, checks the peer's code
// (and, when privileged, its user) and waits for the service to admit it before anything is
// sent; a listener checks its client before reading anything from it. Once a peer's code was
// checked, every message must come from the process that was checked.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    static std::shared_ptr<Connection> create(std::string machServiceName,
                                              std::uint64_t options = options::none);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setRemoteObjectInterface(const Interface& interface);
    void setExportedInterface(const Interface& interface);
    void setExportedObject(std::shared_ptr<Object> object);

    // The code-signing requirement the peer must satisfy. Throws security::SecurityError when the
    // text is malformed.
    void setCodeSigningRequirement(std::string_view requirement);

    void setInvalidationHandler(std::function<void()> handler);
    void setInterruptionHandler(std::function<void()> handler);

    void resume();
    void invalidate();

    // A proxy of the remote interface (an object that adopts nothing when none is set). Calls
    // through it are sent in order; a call whose reply cannot come (the connection was
    // interrupted or invalidated first) goes to the error handler instead, once.
    std::shared_ptr<Object> remoteObjectProxy();
    std::shared_ptr<Object> remoteObjectProxyWithErrorHandler(
        std::function<void(const ConnectionError&)> handler);
    // A proxy whose calls wait for their outcome: the reply block (or the error handler) has run,
    // on the calling thread, when the call returns. There is no deadline; a call made from the
    // connection's own queue throws std::logic_error, since its reply could never be handled.
    std::shared_ptr<Object> synchronousRemoteObjectProxyWithErrorHandler(
        std::function<void(const ConnectionError&)> handler);

    // The peer process (0 until known).
    pid_t processIdentifier() const;

    // Tells connections apart for the life of the process.
    std::uint64_t identity() const;

    // The connection whose message is being handled on this thread, if any.
    static std::shared_ptr<Connection> current();

  private:
    friend struct detail::ConnectionAccess;
    Connection();
    // Set right after the connection is made, by create() or by the listener's side.
    std::unique_ptr<detail::Session> session_;
};

}  // namespace tw::platform::xpc
