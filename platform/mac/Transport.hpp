#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Error.hpp"
#include "platform/json/JsonFwd.hpp"

// How the stand-ins reach the simulated Mac: one request, one reply, plus channels of pushed
// events. The real path is a Unix socket to the daemon; tests can install an in-process Mac
// (macsim/InProcessMac.hpp) that answers through the very same request handlers.
namespace tw::platform::mac {

// The Mac cannot be reached (not running, connection lost, garbled reply).
class TransportError : public tw::Error {
  public:
    using tw::Error::Error;
};

// The Mac answered with "ok": false; what() is its sentence.
class RemoteError : public tw::Error {
  public:
    using tw::Error::Error;
};

struct Event {
    std::string kind;  // protocol::event::notify or ::powerSources
    std::string name;  // the notify(3) name for notify events
    bool operator==(const Event&) const = default;
};

// An open channel of pushed events; destroying it stops delivery before the destructor returns.
class Subscription {
  public:
    virtual ~Subscription() = default;
};

class Transport {
  public:
    virtual ~Transport() = default;

    // Sends one request and answers the reply object (with "ok" true or false). Throws
    // TransportError when the Mac cannot be reached.
    virtual OrderedJson call(const OrderedJson& request) = 0;

    // Sends one frame that is not JSON (an SMC record frame, see Protocol.hpp) and answers the
    // reply frame. Throws TransportError when the Mac cannot be reached.
    virtual std::string callBinary(std::string_view payload) = 0;

    // Opens a channel delivering events for the given notify(3) names (and power-source
    // changes when asked). The handler runs on a thread owned by the subscription. Answers null
    // when no channel can be opened.
    virtual std::unique_ptr<Subscription> subscribe(std::vector<std::string> notifyNames,
                                                    bool powerSources,
                                                    std::function<void(const Event&)> handler) = 0;
};

// call() that turns an "ok": false reply into RemoteError.
OrderedJson callChecked(Transport& transport, const OrderedJson& request);

// A transport over the daemon's client socket. The path is resolved at every (re)connect so a
// changed Mac root is followed; one connection is shared and serialised.
class SocketTransport : public Transport {
  public:
    // Without a path: the client socket of the Mac at platform::macRoot().
    SocketTransport();
    explicit SocketTransport(std::filesystem::path socketPath);
    ~SocketTransport() override;

    OrderedJson call(const OrderedJson& request) override;
    std::string callBinary(std::string_view payload) override;
    std::unique_ptr<Subscription> subscribe(std::vector<std::string> notifyNames, bool powerSources,
                                            std::function<void(const Event&)> handler) override;

  private:
    std::string exchange(std::string_view payload);

    struct State;
    std::shared_ptr<State> state_;
};

// Whether the daemon of the Mac at platform::macRoot() takes connections. A stopped Mac leaves
// no socket, a killed one a socket nobody listens on; neither runs anything, its services
// included. Asks nothing of a running one.
bool macIsRunning();

// The transport every stand-in uses unless given another: the installed one, else a socket
// transport to the Mac at platform::macRoot().
Transport& systemTransport();
std::shared_ptr<Transport> systemTransportShared();
void setSystemTransport(std::shared_ptr<Transport> transport);

// `transport` when given, else the system transport of this moment. Stand-ins built without a
// transport resolve it at every call, so installing another one takes effect at once.
std::shared_ptr<Transport> transportOrSystem(const std::shared_ptr<Transport>& transport);

}  // namespace tw::platform::mac
