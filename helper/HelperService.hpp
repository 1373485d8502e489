#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/charge/HelperSafetyPolicy.hpp"
#include "core/charge/MacOSLimitSetting.hpp"
#include "helper/ChargeCommands.hpp"
#include "helper/HelperEnvironment.hpp"
#include "helper/HelperFailure.hpp"
#include "helper/SafetyRestore.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/log/Log.hpp"
#include "platform/time/Date.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/SMCCommandSet.hpp"

namespace tw::helper {

using ConnectionId = std::uint64_t;
// Every request but the version query answers with no text on success, or the failure's
// sentence.
using Reply = std::function<void(std::optional<std::string>)>;

// The helper's single service object: its state and the request bodies. The hardware is driven
// through its charge commands, and every restore and the watchdog through its safety restore;
// the service owns both. All state lives on one serial queue ("app.tidewarden.helper"): requests
// never overlap, and those of one connection run in the order they were sent. Power-mode
// requests run the tool on a second queue ("app.tidewarden.helper.pmset") so a slow tool blocks
// nothing else.
//
// The object is always held by a shared pointer; queued work keeps it alive until it has run.
class HelperService : public std::enable_shared_from_this<HelperService> {
  public:
    static std::shared_ptr<HelperService> create(HelperEnvironment environment);
    ~HelperService();
    HelperService(const HelperService&) = delete;
    HelperService& operator=(const HelperService&) = delete;

    // Start-up, synchronously on the service queue: opens the SMC and detects the backend, reads
    // the marker files, restores what an earlier run left changed and starts the watchdog.
    // Nothing should be served before it returns.
    void start();

    // --- The protocol ---
    // Answers at once, on the calling thread; counts neither as a request nor as a heartbeat.
    static std::string version();
    void setChargingInhibited(ConnectionId connection, bool inhibit, Reply reply);
    void setAdapterDisabled(ConnectionId connection, bool disable, Reply reply);
    void setMagSafeLED(ConnectionId connection, std::uint8_t mode, Reply reply);
    void setFirmwareChargeLimit(ConnectionId connection, std::uint8_t percent, Reply reply);
    void setSleepDisabled(ConnectionId connection, bool disable, Reply reply);
    void setPowerMode(ConnectionId connection, std::int64_t mode, std::string scope, Reply reply);
    void setKeepLimitOnDisconnect(ConnectionId connection, bool keep, Reply reply);
    void heartbeat(ConnectionId connection, Reply reply);
    void resetToSafeState(ConnectionId connection, Reply reply);
    void updateFromPath(ConnectionId connection, std::string path, Reply reply);

    // A connection went away. When it was the last one that made a request, everything the
    // helper changed is put back.
    void connectionEnded(ConnectionId connection);

    // SIGTERM: restores synchronously on the service queue; the caller then exits.
    void terminate();

    // What the service holds, read on its queue (for diagnostics and tests).
    struct Snapshot {
        core::HelperSafetyPolicy policy;
        bool smcOpen = false;
        smc::ChargeBackend backend = smc::ChargeBackend::unsupported;
        smc::SMCCommandSet commands;
        bool pausesWithFirmwareLimit = false;
        std::size_t countedConnections = 0;
        std::optional<int> holdLevel;
        std::optional<int> limitTarget;
        std::optional<core::MacOSLimitSetting> appliedLimit;
        std::optional<int> intelTarget;
        std::optional<int> intelHold;
        std::optional<int> appliedIntelLimit;
    };
    Snapshot snapshot() const;

    const platform::dispatch::Queue& queue() const { return queue_; }

    // Host paths of the marker files.
    const std::filesystem::path& keepLimitFlag() const { return keepLimitFlag_; }
    const std::filesystem::path& dirtyFlag() const { return dirtyFlag_; }

    // How long after a successful self-update the helper restores and exits.
    static constexpr std::chrono::milliseconds kRestartDelay{500};
    static constexpr std::chrono::seconds kWatchdogInterval = SafetyRestore::kWatchdogInterval;

  private:
    explicit HelperService(HelperEnvironment environment);

    Date now() const;
    void handleRequest(ConnectionId connection, Reply reply, std::function<void()> body);
    void registerRequest(ConnectionId connection);
    void startup();

    // Request bodies.
    void setAdapterDisabledBody(bool disable);
    void setMagSafeLEDBody(std::uint8_t mode);
    void setFirmwareChargeLimitBody(std::uint8_t percent);
    void setSleepDisabledBody(bool disable);
    void setPowerModeBody(std::int64_t mode, const std::string& scope) const;
    void setKeepLimitOnDisconnectBody(bool keep);
    void updateFromPathBody(const std::string& path);

    HelperEnvironment env_;
    std::shared_ptr<platform::dispatch::Clock> clock_;
    platform::dispatch::Queue queue_;
    platform::dispatch::Queue pmsetQueue_;
    platform::log::Logger log_;
    // Dates are the steady clock's time laid onto the wall clock at construction, so that the
    // heartbeat timeout measures elapsed time whatever happens to the wall clock.
    Date anchorDate_;
    platform::dispatch::Clock::TimePoint anchorTime_;

    std::filesystem::path supportDirectory_;
    std::filesystem::path keepLimitFlag_;
    std::filesystem::path dirtyFlag_;

    core::HelperSafetyPolicy policy_;
    std::set<ConnectionId> authenticated_;
    // Made after, and gone before, everything above that they hold references to.
    ChargeCommands charge_;
    SafetyRestore safety_;
};

}  // namespace tw::helper
