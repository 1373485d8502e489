/*
 * Carries requests to the simulated Mac's daemon over a Unix socket and brings its replies and
 * events back. A call is written as one frame on a connection kept between calls, which is
 * replaced when the Mac root changes or the connection fails. Subscriptions each have a connection
 * and a reading thread of their own, so pushed events never mix with replies. Below these sits one
 * process-wide transport, created on first use and replaceable, for callers that bring none.
 */
#include "platform/mac/Transport.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/fs/MacPaths.hpp"
#include "platform/json/BoundedJson.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Wire.hpp"

namespace tw::platform::mac {

namespace field = protocol::clientField;

namespace {

constexpr std::chrono::milliseconds kReplyTimeout{5000};

// The Mac's client socket at `fixed`, else the one found beneath the Mac's disk this program
// holds: a disk moved away or replaced meanwhile is not followed.
int connectToMac(const std::optional<std::filesystem::path>& fixed,
                 std::chrono::milliseconds receiveTimeout) {
    // A fixed path is used as given, without consulting the Mac root.
    if (fixed) return connectUnixSocket(fixed->string(), receiveTimeout);
    const std::string shown = macPath(protocol::kClientSocketMacPath).string();
    const int socketFile = openMacFile(protocol::kClientSocketMacPath, O_PATH);
    if (socketFile < 0) {
        throw WireError("The simulated Mac is not running (" + shown + ": " + std::strerror(errno) +
                        ")");
    }
    try {
        // Connecting through the open descriptor reaches the very file found above, even if its
        // path changes in between, and keeps the address short however deep the Mac's disk lies.
        // The descriptor is needed only for the connect, so both ways out close it.
        int fd =
            connectUnixSocket("/proc/self/fd/" + std::to_string(socketFile), receiveTimeout, shown);
        ::close(socketFile);
        return fd;
    } catch (...) {
        ::close(socketFile);
        throw;
    }
}

// Guarantees an object to its callers, because looking up a field with value() throws on other
// JSON types; a reply such as [1] ends here as a TransportError.
OrderedJson parseReply(const std::string& payload) {
    OrderedJson reply = json::parseBounded(payload).value;
    if (reply.is_discarded() || !reply.is_object()) {
        throw TransportError("The simulated Mac sent an unreadable reply");
    }
    return reply;
}

// The mutex guards fd_ and cancelled_. The thread reads from a copy of the descriptor without
// holding it, so the destructor can get in while a read is blocked. The handler runs on that
// thread and must not destroy the subscription, since the destructor joins it.
class SocketSubscription : public Subscription {
  public:
    SocketSubscription(std::optional<std::filesystem::path> path, OrderedJson request,
                       std::function<void(const Event&)> handler)
        : path_(std::move(path)), request_(std::move(request)), handler_(std::move(handler)) {}

    // Opens the first connection synchronously so a caller learns at once whether the Mac is
    // there; later losses are retried in the background (the daemon may be restarted).
    bool start() {
        int fd = open();
        if (fd < 0) return false;
        {
            std::lock_guard lock(mutex_);
            fd_ = fd;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }

    ~SocketSubscription() override {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            // Shutting down wakes a blocked read but keeps the descriptor number taken; closing it
            // here could let another file reuse the number while the thread still reads from it.
            if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    // Connects, sends the subscription and waits for its "ok"; a refusal or error gives -1 with
    // nothing left open. Each reconnect repeats all of this, as a new connection carries no
    // subscription yet. Events posted between two connections are not fetched afterwards.
    int open() {
        try {
            int fd = connectToMac(path_, std::chrono::milliseconds(0));
            try {
                writeFrame(fd, request_.dump());
                auto payload = readFrame(fd);
                if (!payload || !parseReply(*payload).value(protocol::kOk, false)) {
                    ::close(fd);
                    return -1;
                }
            } catch (const tw::Error&) {
                ::close(fd);
                return -1;
            }
            return fd;
        } catch (const tw::Error&) {
            return -1;
        }
    }

    void run() {
        for (;;) {
            int fd;
            {
                std::lock_guard lock(mutex_);
                if (cancelled_) return;
                fd = fd_;
            }
            if (fd >= 0) {
                try {
                    while (auto payload = readFrame(fd)) {
                        OrderedJson message = json::parseBounded(*payload).value;
                        if (!message.is_object() || !message.contains(protocol::kEvent)) continue;
                        Event event{message.value(std::string(protocol::kEvent), std::string()),
                                    message.value(field::name, std::string())};
                        handler_(event);
                    }
                } catch (const tw::Error&) {
                }
                // Closing and resetting under one lock keeps the destructor from shutting down a
                // number that is already closed.
                std::lock_guard lock(mutex_);
                ::close(fd_);
                fd_ = -1;
            }
            // Lost: retry until cancelled.
            {
                std::unique_lock lock(mutex_);
                // The condition also catches a cancellation made before the wait began, so
                // destruction need not sit out the 500 ms.
                wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return cancelled_; });
                if (cancelled_) return;
            }
            int reopened = open();
            std::lock_guard lock(mutex_);
            // While open() ran, fd_ was -1 and the destructor had nothing to shut down. Keeping
            // the new connection would leave the thread reading and the join waiting.
            if (cancelled_) {
                if (reopened >= 0) ::close(reopened);
                return;
            }
            // After a failed attempt this is -1, so the next round skips reading and goes straight
            // to another wait.
            fd_ = reopened;
        }
    }

    std::optional<std::filesystem::path> path_;
    OrderedJson request_;
    std::function<void(const Event&)> handler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    int fd_ = -1;
    std::thread thread_;
};

}  // namespace

// Being able to connect is the whole test; no request is sent.
bool macIsRunning() {
    if (!macRoot()) return false;
    try {
        ::close(connectToMac(std::nullopt, std::chrono::milliseconds(0)));
        return true;
    } catch (const tw::Error&) {
        return false;
    }
}

// A reply without "ok" counts as a failure, just like one where it is false.
OrderedJson callChecked(Transport& transport, const OrderedJson& request) {
    OrderedJson reply = transport.call(request);
    if (!reply.value(protocol::kOk, false)) {
        throw RemoteError(reply.value(std::string(protocol::kError),
                                      std::string("The simulated Mac refused the request")));
    }
    return reply;
}

struct SocketTransport::State {
    std::optional<std::filesystem::path> fixedPath;
    std::mutex mutex;
    int fd = -1;
    // The Mac root the connection was made for (none with a fixed path).
    std::optional<std::filesystem::path> connectedRoot;

    // Call with the mutex held. Repeating it is harmless, and the -1 makes the next exchange
    // connect anew.
    void disconnect() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

SocketTransport::SocketTransport() : state_(std::make_shared<State>()) {}

SocketTransport::SocketTransport(std::filesystem::path socketPath)
    : state_(std::make_shared<State>()) {
    state_->fixedPath = std::move(socketPath);
}

SocketTransport::~SocketTransport() {
    std::lock_guard lock(state_->mutex);
    state_->disconnect();
}

OrderedJson SocketTransport::call(const OrderedJson& request) {
    return parseReply(exchange(request.dump()));
}

// The reply is handed back as raw bytes, since frames such as the SMC's are not JSON.
std::string SocketTransport::callBinary(std::string_view payload) {
    return exchange(payload);
}

// The lock is held from request to reply, so threads sharing this transport cannot take each
// other's answers; a slow call makes the others wait.
std::string SocketTransport::exchange(std::string_view payload) {
    std::lock_guard lock(state_->mutex);
    // The socket's path is resolved (a walk of the Mac's disk, one system call per folder) when
    // a connection is made; a kept connection goes on serving its Mac until the Mac root is
    // changed or the daemon goes away.
    std::optional<std::filesystem::path> root;
    if (!state_->fixedPath) root = macRoot();
    // With a fixed path both roots stay empty and compare equal, so only a failure or the
    // destructor ends that connection.
    if (state_->fd >= 0 && root != state_->connectedRoot) state_->disconnect();
    // A kept connection may have been closed by a daemon that restarted since; such a request
    // never reached a daemon, so it is sent once more on a fresh connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Only a kept connection earns a second try: if it fails in round 0 it is dropped, and
        // round 1 starts fresh. A failure on a fresh connection is thrown at once, so a stopped
        // daemon is not asked twice.
        bool fresh = state_->fd < 0;
        if (fresh) {
            try {
                state_->fd = connectToMac(state_->fixedPath, kReplyTimeout);
            } catch (const tw::Error& e) {
                throw TransportError(e.what());
            }
            state_->connectedRoot = root;
        }
        try {
            writeFrame(state_->fd, payload);
            auto reply = readReply(state_->fd);
            if (reply) return std::move(*reply);
            state_->disconnect();
            if (fresh) throw TransportError("The simulated Mac closed the connection");
        } catch (const WireError& e) {
            state_->disconnect();
            if (fresh) throw TransportError(e.what());
        }
    }
    throw TransportError("The simulated Mac closed the connection");
}

// Returns null when the first connection or the daemon's "ok" fails. The subscription takes its
// own copy of the path and does not need this transport to outlive it.
std::unique_ptr<Subscription> SocketTransport::subscribe(
    std::vector<std::string> notifyNames, bool powerSources,
    std::function<void(const Event&)> handler) {
    OrderedJson request = {{std::string(protocol::kOp), protocol::op::subscribe},
                           {field::names, notifyNames},
                           {field::powerSources, powerSources}};
    auto subscription = std::make_unique<SocketSubscription>(state_->fixedPath, std::move(request),
                                                             std::move(handler));
    if (!subscription->start()) return nullptr;
    return subscription;
}

namespace {
std::mutex& systemMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Transport>& installed() {
    static std::shared_ptr<Transport> t;
    return t;
}
}  // namespace

// Installing null is allowed: the next request for the system transport then creates a new
// SocketTransport.
std::shared_ptr<Transport> systemTransportShared() {
    std::lock_guard lock(systemMutex());
    if (!installed()) installed() = std::make_shared<SocketTransport>();
    return installed();
}

// The reference holds no ownership, so it lasts only while that transport stays installed or
// someone else shares it. Callers that keep one should hold the shared pointer.
Transport& systemTransport() {
    return *systemTransportShared();
}

void setSystemTransport(std::shared_ptr<Transport> transport) {
    std::lock_guard lock(systemMutex());
    installed() = std::move(transport);
}

// The choice is made at the time of the call; a holder of the result keeps that transport even if
// another is installed later.
std::shared_ptr<Transport> transportOrSystem(const std::shared_ptr<Transport>& transport) {
    return transport ? transport : systemTransportShared();
}

}  // namespace tw::platform::mac
