#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/charge/ChargeHardware.hpp"
#include "platform/Error.hpp"
#include "platform/async/Task.hpp"
#include "platform/time/Date.hpp"
#include "platform/xpc/Connection.hpp"
#include "shared/HelperProtocol.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "shared/PowerMode.hpp"

namespace tw::model {

// Why a request to the helper did not succeed. what() is the sentence the user sees.
class HelperClientError : public Error {
  public:
    enum class Kind { unavailable, failed, timeout };

    // The connection could not be made or broke before the reply.
    static HelperClientError unavailable(const std::string& detail);
    // The helper answered with a sentence.
    static HelperClientError failed(const std::string& sentence);
    // No outcome within the reply limit.
    static HelperClientError timeout();

    Kind kind() const { return kind_; }
    // The platform's description (unavailable) or the helper's sentence (failed).
    const std::string& detail() const { return detail_; }

  private:
    HelperClientError(Kind kind, std::string detail, const std::string& sentence)
        : Error(sentence), kind_(kind), detail_(std::move(detail)) {}
    Kind kind_;
    std::string detail_;
};

// Where the client finds the helper: its service and the code the answering process must be.
struct HelperEndpoint {
    std::string machServiceName;
    std::string requirement;

    // The installed helper.
    static HelperEndpoint helper();
};

// The application's end of the link to the privileged helper: one cached privileged connection
// and one asynchronous request per protocol method. Each request ends with the helper's reply, a
// connection error or the reply limit on the awaiting task's executor clock, whichever comes
// first; a request never retries, and the next request after a broken connection reconnects.
//
// A connection that ends before the helper answered anything (the helper refused this program,
// or is not there) is not made again at once: until a wait has passed, requests fail at once
// with that connection's error. The wait starts at a second and doubles with each such failure
// up to a minute; an answer, invalidate(), or a new helper listening at the service ends it.
//
// Requests may overlap and be made from any task. Only the cached connection is shared state.
class HelperClient final : public core::ChargeHardware {
  public:
    static constexpr double replyTimeoutSeconds = 6.0;
    static constexpr double firstRetryDelaySeconds = 1.0;
    static constexpr double maxRetryDelaySeconds = 60.0;

    explicit HelperClient(HelperEndpoint endpoint = HelperEndpoint::helper());
    ~HelperClient() override;
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // Ends the cached connection, so the next request connects afresh (after an install, an
    // update or a removal), without waiting for an earlier failure's wait to pass.
    void invalidate();

    platform::async::Task<std::string> version();

    platform::async::Task<void> setChargingInhibited(bool inhibited) override;
    platform::async::Task<void> setAdapterDisabled(bool disabled) override;
    platform::async::Task<void> setMagSafeLED(shared::MagSafeLEDMode mode) override;
    platform::async::Task<void> setSleepDisabled(bool disabled) override;
    platform::async::Task<void> heartbeat() override;
    // Values outside a byte are clamped to 0...255; the helper itself refuses what is not 20...100.
    platform::async::Task<void> setFirmwareChargeLimit(int percent) override;
    // Counts the connections made: each may reach another helper process than the last.
    std::uint64_t connectionGeneration() const override;

    platform::async::Task<void> setPowerMode(shared::PowerMode mode,
                                             shared::PowerSourceScope scope);
    platform::async::Task<void> setKeepLimitOnDisconnect(bool keep);
    platform::async::Task<void> resetToSafeState();
    // Hands the helper the path of the newer helper executable inside the application.
    platform::async::Task<void> updateHelper(std::string path);

    // The cached connection without creating one (for tests and diagnostics).
    std::shared_ptr<platform::xpc::Connection> cachedConnection() const;

  private:
    using Proxy = shared::TidewardenHelperProtocol;
    template <class R>
    using Send = std::function<void(Proxy&, platform::xpc::Reply<R>)>;

    template <class R>
    platform::async::Task<R> request(Send<R> send);
    // A request whose reply is a sentence on failure and nothing on success.
    platform::async::Task<void> command(Send<std::optional<std::string>> send);

    // What became of one connection: whether the helper answered anything on it, and whether
    // its failure has been counted.
    struct Attempt {
        std::uint64_t generation = 0;
        std::atomic<bool> answered{false};
        bool counted = false;  // under Shared::mutex
    };

    struct Shared {
        std::mutex mutex;
        std::shared_ptr<platform::xpc::Connection> connection;
        std::shared_ptr<Attempt> attempt;  // the cached connection's
        // invalidate() starts a new generation: failures of connections made before it do not
        // count.
        std::uint64_t generation = 0;
        // The wait after the last connection that failed before any answer (0: none), when that
        // connection failed, and its error.
        double retryDelay = 0;
        std::optional<Date> failedAt;
        std::string lastFailure;
        // Which socket listened at the service when that connection failed (none: no socket).
        std::optional<std::array<long long, 4>> failedListener;
        std::atomic<std::uint64_t> connectionsMade{0};
    };

    // The cached connection and its attempt, or new ones.
    std::pair<std::shared_ptr<platform::xpc::Connection>, std::shared_ptr<Attempt>> connect();
    void noteAnswered();
    void noteFailedBeforeAnswer(const std::shared_ptr<Attempt>& attempt, Date now,
                                const std::string& detail);

    HelperEndpoint endpoint_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tw::model
