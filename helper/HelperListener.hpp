#pragma once

#include <memory>

#include "helper/HelperService.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperProtocol.hpp"

namespace tw::helper {

// The exported object of every connection: each message is handed to the service together with
// the identity of the connection it came in on.
class HelperEndpoint final : public shared::TidewardenHelperProtocol {
  public:
    explicit HelperEndpoint(std::shared_ptr<HelperService> service)
        : service_(std::move(service)) {}

    using Ok = platform::xpc::Reply<std::optional<std::string>>;

    void versionWithReply(platform::xpc::Reply<std::string> reply) override;
    void setChargingInhibited(bool inhibit, Ok reply) override;
    void setAdapterDisabled(bool disable, Ok reply) override;
    void setMagSafeLED(std::uint8_t mode, Ok reply) override;
    void setFirmwareChargeLimit(std::uint8_t percent, Ok reply) override;
    void setSleepDisabled(bool disable, Ok reply) override;
    void setPowerMode(std::int64_t mode, std::string scope, Ok reply) override;
    void setKeepLimitOnDisconnect(bool keep, Ok reply) override;
    void heartbeatWithReply(Ok reply) override;
    void resetToSafeStateWithReply(Ok reply) override;
    void updateFromPath(std::string path, Ok reply) override;

  private:
    std::shared_ptr<HelperService> service_;
};

// Admits the clients the platform let through (it has already checked their code against the
// requirement) and tells the service when one goes away. When no requirement could be settled
// on, it admits nobody.
class HelperListenerDelegate final : public platform::xpc::ListenerDelegate {
  public:
    HelperListenerDelegate(std::shared_ptr<HelperService> service, bool admitsClients);

    bool shouldAcceptNewConnection(
        platform::xpc::Listener& listener,
        const std::shared_ptr<platform::xpc::Connection>& connection) override;

  private:
    std::shared_ptr<HelperService> service_;
    std::shared_ptr<HelperEndpoint> endpoint_;
    bool admitsClients_;
};

// The program entry: start-up, then serving until SIGTERM or a self-update ends the process.
namespace HelperMain {
[[noreturn]] void run();
}

}  // namespace tw::helper
