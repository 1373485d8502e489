#include "Tidewarden/model/helper/HelperClient.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "platform/async/Completion.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/time/Elapsed.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::model {

namespace async = platform::async;
namespace xpc = platform::xpc;

namespace {

// The socket listening at a service of the system domain, told apart from the one before it: a
// helper that starts again binds a new one. None while there is none.
std::optional<std::array<long long, 4>> listenerAt(const std::string& service) {
    const std::string path = xpc::domainDirectory(true, 0) + "/" + service;
    const int fd = platform::openMacFile(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    const bool seen = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!seen) return std::nullopt;
    return std::array<long long, 4>{
        static_cast<long long>(st.st_dev), static_cast<long long>(st.st_ino),
        static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec)};
}

}  // namespace

HelperClientError HelperClientError::unavailable(const std::string& detail) {
    return {Kind::unavailable, detail, "The helper is not reachable (" + detail + ")."};
}

HelperClientError HelperClientError::failed(const std::string& sentence) {
    return {Kind::failed, sentence, sentence};
}

HelperClientError HelperClientError::timeout() {
    return {Kind::timeout, "", "The helper did not answer in time."};
}

HelperEndpoint HelperEndpoint::helper() {
    return {std::string(shared::HelperConstants::machServiceName),
            std::string(shared::HelperConstants::helperRequirement)};
}

HelperClient::HelperClient(HelperEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

HelperClient::~HelperClient() {
    invalidate();
}

std::pair<std::shared_ptr<xpc::Connection>, std::shared_ptr<HelperClient::Attempt>>
HelperClient::connect() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->connection) return {shared_->connection, shared_->attempt};
    auto connection = xpc::Connection::create(endpoint_.machServiceName, xpc::options::privileged);
    connection->setRemoteObjectInterface(Proxy::xpcInterface());
    if (!endpoint_.requirement.empty())
        connection->setCodeSigningRequirement(endpoint_.requirement);
    // The handlers run on the connection's queue, possibly after the client is gone; they forget
    // only this connection, never a newer one cached meanwhile.
    std::weak_ptr<Shared> weakShared = shared_;
    std::weak_ptr<xpc::Connection> weakConnection = connection;
    auto forget = [weakShared, weakConnection] {
        auto state = weakShared.lock();
        if (!state) return;
        std::lock_guard guard(state->mutex);
        if (state->connection && state->connection == weakConnection.lock())
            state->connection.reset();
    };
    connection->setInvalidationHandler(forget);
    connection->setInterruptionHandler(forget);
    connection->resume();
    shared_->connection = connection;
    ++shared_->connectionsMade;
    shared_->attempt = std::make_shared<Attempt>();
    shared_->attempt->generation = shared_->generation;
    return {connection, shared_->attempt};
}

void HelperClient::noteAnswered() {
    std::lock_guard lock(shared_->mutex);
    shared_->retryDelay = 0;
    shared_->failedAt.reset();
}

void HelperClient::noteFailedBeforeAnswer(const std::shared_ptr<Attempt>& attempt, Date now,
                                          const std::string& detail) {
    std::lock_guard lock(shared_->mutex);
    // Every request the connection carried fails with it; the connection counts once.
    if (attempt->counted || attempt->generation != shared_->generation) return;
    attempt->counted = true;
    shared_->retryDelay = shared_->retryDelay == 0
                              ? firstRetryDelaySeconds
                              : std::min(2 * shared_->retryDelay, maxRetryDelaySeconds);
    shared_->failedAt = now;
    shared_->lastFailure = detail;
    shared_->failedListener = listenerAt(endpoint_.machServiceName);
}

void HelperClient::invalidate() {
    std::shared_ptr<xpc::Connection> connection;
    {
        std::lock_guard lock(shared_->mutex);
        connection = std::exchange(shared_->connection, nullptr);
        shared_->attempt.reset();
        ++shared_->generation;
        shared_->retryDelay = 0;
        shared_->failedAt.reset();
    }
    // Outside the lock: the invalidation handler takes it.
    if (connection) connection->invalidate();
}

std::uint64_t HelperClient::connectionGeneration() const {
    return shared_->connectionsMade.load();
}

std::shared_ptr<xpc::Connection> HelperClient::cachedConnection() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->connection;
}

// The connection's waiting proxy saves a thread hand-over only for a caller that blocks until its
// reply: it reads the reply off the socket itself. Every request here is awaited by a task on the
// model's executor (the main actor, which must never block), so its reply has to reach that
// executor through a post whatever reads it; a thread of our own blocking in the waiting proxy
// would add one wake-up (the post to that thread) to the one it saves.
template <class R>
async::Task<R> HelperClient::request(Send<R> send) {
    async::Executor& executor = co_await async::currentExecutor();
    {
        // A helper that refused us a moment ago would refuse again: while the wait lasts, no new
        // connection is made, and the request fails as the last connection did.
        std::lock_guard lock(shared_->mutex);
        // A failure that seems to lie ahead came before the Mac's clock went back; its wait is
        // over rather than as long as the jump.
        // A helper that started since (its Mac or its launcher started again) listens on a new
        // socket: it is asked at once, so that the charge limit is back within a loop of the
        // engine rather than after a wait that grew while no helper was there.
        if (!shared_->connection && shared_->failedAt &&
            !hasElapsed(*shared_->failedAt, executor.now(), shared_->retryDelay) &&
            listenerAt(endpoint_.machServiceName) == shared_->failedListener)
            throw HelperClientError::unavailable(shared_->lastFailure);
    }
    // Reply, connection error and timeout race; the completion keeps the first and drops the
    // others, so a late reply changes nothing.
    async::Completion<R> outcome;
    // Named copies rather than a structured binding: older compilers cannot capture a binding.
    auto connected = connect();
    const std::shared_ptr<xpc::Connection> connection = std::move(connected.first);
    const std::shared_ptr<Attempt> attempt = std::move(connected.second);
    // Whether the error came from the connection itself, not from the reply limit.
    auto connectionFailed = std::make_shared<std::atomic<bool>>(false);
    auto proxyObject = connection->remoteObjectProxyWithErrorHandler(
        [outcome, connectionFailed](const xpc::ConnectionError& error) mutable {
            connectionFailed->store(error.kind() == xpc::ConnectionError::Kind::invalidated);
            outcome.reject(HelperClientError::unavailable(error.what()));
        });
    auto proxy = std::dynamic_pointer_cast<Proxy>(proxyObject);
    if (!proxy) throw HelperClientError::unavailable("no proxy");
    auto timer = executor.postAfter(
        replyTimeoutSeconds, [outcome]() mutable { outcome.reject(HelperClientError::timeout()); });
    send(*proxy, [outcome, attempt](R reply) mutable {
        attempt->answered = true;
        outcome.resolve(std::move(reply));
    });
    // The timer goes as soon as there is an outcome, so a finished request holds nothing.
    struct CancelTimer {
        async::TimerHandle handle;
        ~CancelTimer() { handle.cancel(); }
    } cancelTimer{timer};
    std::optional<HelperClientError> failure;
    std::optional<R> value;
    try {
        value.emplace(co_await outcome);
    } catch (const HelperClientError& error) {
        failure = error;
    }
    if (value) {
        noteAnswered();
        co_return std::move(*value);
    }
    if (failure->kind() == HelperClientError::Kind::unavailable && *connectionFailed &&
        !attempt->answered) {
        noteFailedBeforeAnswer(attempt, executor.now(), failure->detail());
    }
    throw *failure;
}

async::Task<void> HelperClient::command(Send<std::optional<std::string>> send) {
    auto sentence = co_await request<std::optional<std::string>>(std::move(send));
    if (sentence) throw HelperClientError::failed(*sentence);
}

async::Task<std::string> HelperClient::version() {
    return request<std::string>(
        [](Proxy& p, xpc::Reply<std::string> r) { p.versionWithReply(std::move(r)); });
}

async::Task<void> HelperClient::setChargingInhibited(bool inhibited) {
    return command(
        [inhibited](Proxy& p, auto r) { p.setChargingInhibited(inhibited, std::move(r)); });
}

async::Task<void> HelperClient::setAdapterDisabled(bool disabled) {
    return command([disabled](Proxy& p, auto r) { p.setAdapterDisabled(disabled, std::move(r)); });
}

async::Task<void> HelperClient::setMagSafeLED(shared::MagSafeLEDMode mode) {
    auto raw = shared::rawValue(mode);
    return command([raw](Proxy& p, auto r) { p.setMagSafeLED(raw, std::move(r)); });
}

async::Task<void> HelperClient::setSleepDisabled(bool disabled) {
    return command([disabled](Proxy& p, auto r) { p.setSleepDisabled(disabled, std::move(r)); });
}

async::Task<void> HelperClient::heartbeat() {
    return command([](Proxy& p, auto r) { p.heartbeatWithReply(std::move(r)); });
}

async::Task<void> HelperClient::setFirmwareChargeLimit(int percent) {
    auto byte = static_cast<std::uint8_t>(std::clamp(percent, 0, 255));
    return command([byte](Proxy& p, auto r) { p.setFirmwareChargeLimit(byte, std::move(r)); });
}

async::Task<void> HelperClient::setPowerMode(shared::PowerMode mode,
                                             shared::PowerSourceScope scope) {
    auto raw = shared::rawValue(mode);
    std::string flag(shared::rawValue(scope));
    return command([raw, flag](Proxy& p, auto r) { p.setPowerMode(raw, flag, std::move(r)); });
}

async::Task<void> HelperClient::setKeepLimitOnDisconnect(bool keep) {
    return command([keep](Proxy& p, auto r) { p.setKeepLimitOnDisconnect(keep, std::move(r)); });
}

async::Task<void> HelperClient::resetToSafeState() {
    return command([](Proxy& p, auto r) { p.resetToSafeStateWithReply(std::move(r)); });
}

async::Task<void> HelperClient::updateHelper(std::string path) {
    return command([path](Proxy& p, auto r) { p.updateFromPath(path, std::move(r)); });
}

}  // namespace tw::model
