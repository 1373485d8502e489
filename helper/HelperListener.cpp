#include "helper/HelperListener.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "helper/ClientRequirement.hpp"
#include "helper/SelfUpdate.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/SignalSource.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/MacHardware.hpp"
#include "platform/xpc/Connection.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperFiles.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::helper {

namespace HC = shared::HelperConstants;
namespace HF = shared::HelperFiles;
namespace xpc = platform::xpc;

namespace {

// The connection the message being handled came in on.
ConnectionId currentConnection() {
    auto connection = xpc::Connection::current();
    return connection ? connection->identity() : 0;
}

}  // namespace

void HelperEndpoint::versionWithReply(xpc::Reply<std::string> reply) {
    reply(HelperService::version());
}

void HelperEndpoint::setChargingInhibited(bool inhibit, Ok reply) {
    service_->setChargingInhibited(currentConnection(), inhibit, std::move(reply));
}

void HelperEndpoint::setAdapterDisabled(bool disable, Ok reply) {
    service_->setAdapterDisabled(currentConnection(), disable, std::move(reply));
}

void HelperEndpoint::setMagSafeLED(std::uint8_t mode, Ok reply) {
    service_->setMagSafeLED(currentConnection(), mode, std::move(reply));
}

void HelperEndpoint::setFirmwareChargeLimit(std::uint8_t percent, Ok reply) {
    service_->setFirmwareChargeLimit(currentConnection(), percent, std::move(reply));
}

void HelperEndpoint::setSleepDisabled(bool disable, Ok reply) {
    service_->setSleepDisabled(currentConnection(), disable, std::move(reply));
}

void HelperEndpoint::setPowerMode(std::int64_t mode, std::string scope, Ok reply) {
    service_->setPowerMode(currentConnection(), mode, std::move(scope), std::move(reply));
}

void HelperEndpoint::setKeepLimitOnDisconnect(bool keep, Ok reply) {
    service_->setKeepLimitOnDisconnect(currentConnection(), keep, std::move(reply));
}

void HelperEndpoint::heartbeatWithReply(Ok reply) {
    service_->heartbeat(currentConnection(), std::move(reply));
}

void HelperEndpoint::resetToSafeStateWithReply(Ok reply) {
    service_->resetToSafeState(currentConnection(), std::move(reply));
}

void HelperEndpoint::updateFromPath(std::string path, Ok reply) {
    service_->updateFromPath(currentConnection(), std::move(path), std::move(reply));
}

HelperListenerDelegate::HelperListenerDelegate(std::shared_ptr<HelperService> service,
                                               bool admitsClients)
    : service_(std::move(service)),
      endpoint_(std::make_shared<HelperEndpoint>(service_)),
      admitsClients_(admitsClients) {}

bool HelperListenerDelegate::shouldAcceptNewConnection(
    xpc::Listener&, const std::shared_ptr<xpc::Connection>& connection) {
    if (!admitsClients_) return false;
    connection->setExportedInterface(shared::TidewardenHelperProtocol::xpcInterface());
    connection->setExportedObject(endpoint_);
    // The service is held weakly; the connection only by its identity, which is all the
    // service needs to forget it.
    connection->setInvalidationHandler(
        [weak = std::weak_ptr<HelperService>(service_), identity = connection->identity()] {
            if (auto service = weak.lock()) service->connectionEnded(identity);
        });
    connection->resume();
    return true;
}

namespace HelperMain {

namespace {

[[noreturn]] void serve(const platform::log::Logger& log) {
    // Root acts on what the Mac's disk holds (its requirement file, its settings, the helper's
    // own replacement): only a disk no other user can swap, taken hold of before anything else.
    platform::holdMacRoot();
    // The SMC is the simulated Mac's, reached through its daemon.
    static platform::mac::MacHardwareInstallation hardware{std::string(smc::kSMCServiceClass)};

    auto service = HelperService::create(HelperEnvironment::system());
    // Start-up puts back whatever a previous run left changed before anything read from a file
    // can fail: a damaged client requirement must never leave the adapter switched off. Nothing
    // is served before it has finished, as the listener is resumed only further down.
    service->start();

    static xpc::Listener listener{std::string(HC::machServiceName)};
    auto requirement = loadClientRequirement(
        platform::macPath(HF::supportDirectory) / std::string(HF::clientRequirement),
        SelfUpdate::signedTeamOfThisProcess());
    if (requirement) {
        listener.setConnectionCodeSigningRequirement(*requirement);
    } else {
        log.error(
            "no developer signature and no client requirement that pins a code hash; "
            "no client will be admitted");
    }
    static auto delegate =
        std::make_shared<HelperListenerDelegate>(service, requirement.has_value());
    listener.setDelegate(delegate);

    // SIGTERM must not end the process by itself: the restore comes first.
    std::signal(SIGTERM, SIG_IGN);
    static platform::dispatch::SignalSource terminate(SIGTERM, platform::dispatch::Queue::main());
    terminate.setEventHandler([service] {
        service->terminate();
        std::fflush(nullptr);
        ::_exit(0);
    });
    terminate.resume();

    try {
        listener.resume();
    } catch (const std::exception& e) {
        log.fault(std::string("cannot serve ") + std::string(HC::machServiceName) + ": " +
                  e.what());
        std::fflush(nullptr);
        ::_exit(1);
    }
    platform::dispatch::dispatchMain();
}

}  // namespace

void run() {
    platform::log::Logger log(std::string(HC::machServiceName), "helper");
    try {
        serve(log);
    } catch (const std::exception& e) {
        // Say why before the service launcher tries again.
        log.fault(std::string("helper cannot start: ") + e.what());
        std::fflush(nullptr);
        ::_exit(1);
    }
}

}  // namespace HelperMain

}  // namespace tw::helper
