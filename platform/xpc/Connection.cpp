// The public face of a connection. What it does once it has a socket is its session's job
// (Session); finding and checking the service a client connects to is ServiceConnector's.

#include "platform/xpc/Connection.hpp"

#include "platform/xpc/ConnectionAccess.hpp"
#include "platform/xpc/Session.hpp"

namespace tw::platform::xpc {

Connection::Connection() = default;

// Defined where Session.hpp is included, so the Session that session_ owns is a complete type when
// it is destroyed.
Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::create(std::string machServiceName, std::uint64_t options) {
    // The connection has to exist before its session, which is built with a reference to it. The
    // other methods use session_ without a test, so it is set before the pointer is handed out.
    std::shared_ptr<Connection> c(new Connection());
    c->session_ = std::make_unique<detail::Session>(*c, std::move(machServiceName),
                                                    detail::Session::Side::client,
                                                    (options & options::privileged) != 0);
    return c;
}

void Connection::setRemoteObjectInterface(const Interface& interface) {
    session_->setRemoteInterface(interface);
}

void Connection::setExportedInterface(const Interface& interface) {
    session_->setExportedInterface(interface);
}

void Connection::setExportedObject(std::shared_ptr<Object> object) {
    session_->setExportedObject(std::move(object));
}

void Connection::setCodeSigningRequirement(std::string_view requirement) {
    // The text is parsed during this call, so the session is given a requirement and not a string.
    session_->setRequirement(security::Requirement::parse(requirement));
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
    session_->setInvalidationHandler(std::move(handler));
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
    session_->setInterruptionHandler(std::move(handler));
}

void Connection::resume() {
    // shared_from_this needs a connection that a shared_ptr already owns, as create returns it;
    // otherwise it throws.
    session_->resume(shared_from_this());
}

void Connection::invalidate() {
    session_->invalidate();
}

namespace {

// Carries the calls made on one proxy to the connection, with the proxy's error handler and its
// choice between waiting and not waiting.
class ConnectionChannel final : public Channel {
  public:
    ConnectionChannel(std::shared_ptr<Connection> connection,
                      std::function<void(const ConnectionError&)> onError, bool synchronous)
        : connection_(std::move(connection)),
          onError_(std::move(onError)),
          synchronous_(synchronous) {}

    void send(const std::string& selector, std::vector<Value> arguments,
              std::function<void(Value)> onReply) override {
        // The error handler is passed on without a move in both branches, because the same channel
        // may send further calls and needs it again.
        if (synchronous_) {
            detail::ConnectionAccess::sendCallAndWait(connection_, selector, std::move(arguments),
                                                      onReply, onError_);
        } else {
            detail::ConnectionAccess::sendCall(connection_, selector, std::move(arguments),
                                               std::move(onReply), onError_);
        }
    }

  private:
    // A shared owner: as long as the channel lives, the connection does too, even if the caller
    // has let go of its own pointer.
    std::shared_ptr<Connection> connection_;
    std::function<void(const ConnectionError&)> onError_;
    bool synchronous_;
};

}  // namespace

std::shared_ptr<Object> Connection::remoteObjectProxy() {
    // The null becomes an empty handler, which goes along with each call.
    return remoteObjectProxyWithErrorHandler(nullptr);
}

std::shared_ptr<Object> Connection::remoteObjectProxyWithErrorHandler(
    std::function<void(const ConnectionError&)> handler) {
    const Interface* remote = session_->remoteInterface();
    // Without a remote interface the caller gets a plain Object, not a null pointer, and the
    // handler is dropped without being called. Setting the interface later does not change an
    // object already handed out, so it has to be set first.
    if (remote == nullptr) return std::make_shared<Object>();
    return remote->makeProxy(
        std::make_shared<ConnectionChannel>(shared_from_this(), std::move(handler), false));
}

std::shared_ptr<Object> Connection::synchronousRemoteObjectProxyWithErrorHandler(
    std::function<void(const ConnectionError&)> handler) {
    // The same steps as for the other proxy; only the last argument of the channel differs, which
    // makes send go through sendCallAndWait.
    const Interface* remote = session_->remoteInterface();
    if (remote == nullptr) return std::make_shared<Object>();
    return remote->makeProxy(
        std::make_shared<ConnectionChannel>(shared_from_this(), std::move(handler), true));
}

pid_t Connection::processIdentifier() const {
    return session_->peer().pid;
}

std::uint64_t Connection::identity() const {
    return session_->identity();
}

std::shared_ptr<Connection> Connection::current() {
    return detail::Session::current();
}

}  // namespace tw::platform::xpc
