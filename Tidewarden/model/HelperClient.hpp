#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/charge/ChargeHardware.hpp"
#include "platform/Error.hpp"
#include "platform/async/Task.hpp"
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
// Requests may overlap and be made from any task. Only the cached connection is shared state.
class HelperClient final : public core::ChargeHardware {
  public:
    static constexpr double replyTimeoutSeconds = 6.0;

    explicit HelperClient(HelperEndpoint endpoint = HelperEndpoint::helper());
    ~HelperClient() override;
    HelperClient(const HelperClient&) = delete;
    HelperClient& operator=(const HelperClient&) = delete;

    // The cached connection, or a new configured and resumed one.
    std::shared_ptr<platform::xpc::Connection> currentConnection();
    // Ends the cached connection, so the next request connects afresh (after an install, an
    // update or a removal).
    void invalidate();

    platform::async::Task<std::string> version();

    platform::async::Task<void> setChargingInhibited(bool inhibited) override;
    platform::async::Task<void> setAdapterDisabled(bool disabled) override;
    platform::async::Task<void> setMagSafeLED(shared::MagSafeLEDMode mode) override;
    platform::async::Task<void> setSleepDisabled(bool disabled) override;
    platform::async::Task<void> heartbeat() override;
    // Values outside a byte are clamped to 0...255; the helper itself refuses what is not 20...100.
    platform::async::Task<void> setFirmwareChargeLimit(int percent) override;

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

    struct Shared {
        std::mutex mutex;
        std::shared_ptr<platform::xpc::Connection> connection;
    };

    HelperEndpoint endpoint_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tw::model
