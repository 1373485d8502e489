/*
 * Gives the listener and the proxies their way into a connection's private session, and defines
 * the frames that settle whether a client gets in. The listener's side wraps a socket in a
 * suspended connection and may still refuse it. Refusal and admission are one-key JSON objects,
 * built and recognised here so that both ends agree on them. Calls are passed straight on to the
 * session.
 */
#include "platform/xpc/ConnectionAccess.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/xpc/Session.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::platform::xpc::detail {

std::shared_ptr<Connection> ConnectionAccess::makeServerConnection(
    const std::string& serviceName, int socketFd, const PeerCredentials& peer,
    std::shared_ptr<const PeerPin> pin, std::chrono::milliseconds frameTime,
    std::shared_ptr<void> slot) {
    // Connection's constructor is private, so make_shared could not reach it. The session takes a
    // reference to the connection, which must therefore exist first.
    std::shared_ptr<Connection> c(new Connection());
    c->session_ = std::make_unique<Session>(*c, serviceName, Session::Side::server, false);
    c->session_->adoptSocket(socketFd, peer, std::move(pin), frameTime, std::move(slot));
    // A send to a client that stops reading gives up after 30 seconds instead of blocking for
    // good.
    timeval timeout{30, 0};
    ::setsockopt(socketFd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return c;
}

void ConnectionAccess::refuse(const std::shared_ptr<Connection>& connection,
                              const std::string& reason) {
    // A negative number means there is no socket left to tell; the session is finished either way.
    int socketFd = connection->session_->takeSocket();
    if (socketFd >= 0) refuseSocket(socketFd, reason);
    connection->session_->finish(reason);
}

void ConnectionAccess::refuseSocket(int socketFd, const std::string& reason) {
    wire::writeFrame(socketFd, nlohmann::json{{"refused", reason}}.dump());
    // Ends the connection even where a copy of the socket is still held (by a check that was
    // abandoned and has not returned yet).
    ::shutdown(socketFd, SHUT_RDWR);
    ::close(socketFd);
}

std::optional<std::string> ConnectionAccess::refusalIn(const std::string& payload) {
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // yields none. An object with a second key beside "refused" is no refusal either.
    auto j = nlohmann::json::parse(payload, nullptr, false);
    if (!j.is_object() || j.size() != 1 || !j.contains("refused") || !j["refused"].is_string()) {
        return std::nullopt;
    }
    return j["refused"].get<std::string>();
}

std::string ConnectionAccess::admittedFrame() {
    return nlohmann::json{{"admitted", true}}.dump();
}

// Compares bytes, not JSON: the same object written with a space after the colon would not count.
bool ConnectionAccess::isAdmission(const std::string& payload) {
    return payload == admittedFrame();
}

std::string ConnectionAccess::refusedSentence(const std::string& reason) {
    return "the service refused this program (" + reason + ")";
}

void ConnectionAccess::sendCall(const std::shared_ptr<Connection>& c, const std::string& selector,
                                std::vector<Value> args, std::function<void(Value)> onReply,
                                std::function<void(const ConnectionError&)> onError) {
    c->session_->sendCall(c, selector, std::move(args), std::move(onReply), std::move(onError));
}

// Unlike sendCall, this borrows the callbacks: the caller is still waiting when they run.
void ConnectionAccess::sendCallAndWait(const std::shared_ptr<Connection>& c,
                                       const std::string& selector, std::vector<Value> args,
                                       const std::function<void(Value)>& onReply,
                                       const std::function<void(const ConnectionError&)>& onError) {
    c->session_->sendCallAndWait(c, selector, std::move(args), onReply, onError);
}

}  // namespace tw::platform::xpc::detail
