#include "helper/HelperService.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <utility>

#include "core/charge/ChargeSettings.hpp"
#include "helper/FlagFile.hpp"
#include "helper/HelperFailure.hpp"
#include "helper/SelfUpdate.hpp"
#include "platform/fs/MacPaths.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperFiles.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "shared/PowerMode.hpp"

namespace tw::helper {

namespace HC = shared::HelperConstants;
namespace HF = shared::HelperFiles;
using platform::dispatch::Queue;

namespace {

constexpr std::string_view kQueueLabel = "app.tidewarden.helper";
constexpr std::string_view kPMSetQueueLabel = "app.tidewarden.helper.pmset";
constexpr std::string_view kLogCategory = "helper";

std::shared_ptr<platform::dispatch::Clock> clockOrDefault(
    const std::shared_ptr<platform::dispatch::Clock>& clock) {
    return clock ? clock : platform::dispatch::defaultClock();
}

}  // namespace

std::shared_ptr<HelperService> HelperService::create(HelperEnvironment environment) {
    return std::shared_ptr<HelperService>(new HelperService(std::move(environment)));
}

HelperService::HelperService(HelperEnvironment environment)
    : env_(std::move(environment)),
      clock_(clockOrDefault(env_.clock)),
      queue_(std::string(kQueueLabel), clock_),
      pmsetQueue_(std::string(kPMSetQueueLabel), clock_),
      log_(std::string(HC::machServiceName), std::string(kLogCategory)),
      anchorDate_(std::chrono::system_clock::now()),
      anchorTime_(clock_->now()),
      supportDirectory_(platform::macPath(HF::supportDirectory)),
      keepLimitFlag_(supportDirectory_ / std::string(HF::keepLimitOnDisconnect)),
      dirtyFlag_(supportDirectory_ / std::string(HF::stateChanged)),
      charge_(env_, policy_, log_),
      safety_(env_, policy_, charge_, log_, dirtyFlag_) {
    if (!env_.openSMC) env_.openSMC = [] { return std::make_unique<smc::SMCConnection>(); };
    if (!env_.chip) env_.chip = [] { return smc::currentMacChip(); };
    if (!env_.ownTeamIdentifier)
        env_.ownTeamIdentifier = [] { return SelfUpdate::signedTeamOfThisProcess(); };
    if (!env_.exitProcess) {
        env_.exitProcess = [](int status) {
            std::fflush(nullptr);
            ::_exit(status);
        };
    }
}

HelperService::~HelperService() = default;

Date HelperService::now() const {
    return anchorDate_ + std::chrono::duration_cast<Date::duration>(clock_->now() - anchorTime_);
}

void HelperService::start() {
    queue_.sync([self = shared_from_this()] { self->startup(); });
}

std::string HelperService::version() {
    return std::string(HC::helperVersion);
}

void HelperService::startup() {
    charge_.ensureSMC();
    policy_.keepLimitOnDisconnect = std::filesystem::exists(keepLimitFlag_);
    policy_.dirty = std::filesystem::exists(dirtyFlag_);
    log_.info("helper " + std::string(HC::helperVersion) + " started, backend " +
              std::string(smc::rawValue(charge_.backend())));
    // A helper that starts after a crash, a reboot or an update with the marker present puts
    // everything back.
    safety_.perform(policy_.restoreIfNeeded());
    // A tick that comes after the service is gone has nothing left to look after.
    safety_.startWatchdog(queue_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->safety_.watchdogTick(self->now());
    });
}

void HelperService::terminate() {
    queue_.sync([self = shared_from_this()] {
        // Read again: the uninstall script removes the marker just before it stops the helper,
        // and then the limit must not be kept.
        self->policy_.keepLimitOnDisconnect = std::filesystem::exists(self->keepLimitFlag_);
        self->log_.info("terminating; restoring anything Tidewarden changed");
        self->safety_.perform(self->policy_.restoreIfNeeded());
    });
}

// --- The common request path ---

void HelperService::registerRequest(ConnectionId connection) {
    authenticated_.insert(connection);
    policy_.heartbeat(now());
}

void HelperService::handleRequest(ConnectionId connection, Reply reply,
                                  std::function<void()> body) {
    // A request usually arrives while the queue is idle; it then runs on the thread that read it,
    // which would otherwise hand it over and wait for the next message.
    queue_.asyncOrRunHere(
        [self = shared_from_this(), connection, reply = std::move(reply), body = std::move(body)] {
            self->registerRequest(connection);
            std::optional<std::string> failure;
            try {
                body();
            } catch (const std::exception& e) {
                failure = e.what();
                self->log_.error("request failed: " + *failure);
            }
            reply(std::move(failure));
        });
}

// --- The requests ---

void HelperService::setChargingInhibited(ConnectionId connection, bool inhibit, Reply reply) {
    handleRequest(connection, std::move(reply), [this, inhibit] {
        if (inhibit) {
            policy_.chargingInhibited = true;
            safety_.markStateChanged();
        }
        // A failed pause leaves the flag set, so every restore lets the battery charge again.
        charge_.applyCharging(inhibit);
        policy_.chargingInhibited = inhibit;
    });
}

void HelperService::setAdapterDisabled(ConnectionId connection, bool disable, Reply reply) {
    handleRequest(connection, std::move(reply),
                  [this, disable] { setAdapterDisabledBody(disable); });
}

void HelperService::setAdapterDisabledBody(bool disable) {
    if (!disable) {
        charge_.write(ChargeCommands::List::enableAdapter);
        policy_.adapterDisabled = false;
        // With the adapter back, macOS's limit holds the battery again (a failure is replied;
        // the adapter is on by then).
        if (charge_.backend() == smc::ChargeBackend::macOSLimit) {
            charge_.applyMacOSLimit(policy_.chargingInhibited);
        }
        return;
    }
    auto level = charge_.batteryLevel();
    if (!level || *level <= HC::safetyFloorPercent) {
        throw HelperFailure(
            "Battery is at " +
            (level ? std::to_string(*level) + "%" : std::string("an unknown level")) +
            "; refusing to disconnect the adapter");
    }
    // Recorded before the hardware is touched: if the write fails half-way, the watchdog and
    // every restore still switch the adapter back on.
    policy_.adapterDisabled = true;
    safety_.markStateChanged();
    // With the adapter recorded as off this switches macOS's limit off, so it does not hold the
    // battery while it powers the Mac.
    if (charge_.backend() == smc::ChargeBackend::macOSLimit) {
        charge_.applyMacOSLimit(policy_.chargingInhibited);
    }
    charge_.write(ChargeCommands::List::disableAdapter);
    policy_.adapterDisabled = true;
}

void HelperService::setMagSafeLED(ConnectionId connection, std::uint8_t mode, Reply reply) {
    handleRequest(connection, std::move(reply), [this, mode] { setMagSafeLEDBody(mode); });
}

void HelperService::setMagSafeLEDBody(std::uint8_t mode) {
    if (!shared::kMagSafeLEDModeNames.fromUnderlying(mode)) {
        throw HelperFailure("Invalid LED mode " + std::to_string(mode));
    }
    // Deliberately no ensureSMC here: the light is cosmetic and never worth an open attempt.
    if (!charge_.hasMagSafeLED()) throw HelperFailure("This Mac has no MagSafe LED");
    // The light needs no flag of its own: every restore gives it back to the system anyway.
    if (mode != shared::rawValue(shared::MagSafeLEDMode::system)) safety_.markStateChanged();
    charge_.writeMagSafeLED(mode);
}

void HelperService::setFirmwareChargeLimit(ConnectionId connection, std::uint8_t percent,
                                           Reply reply) {
    handleRequest(connection, std::move(reply),
                  [this, percent] { setFirmwareChargeLimitBody(percent); });
}

void HelperService::setFirmwareChargeLimitBody(std::uint8_t percent) {
    constexpr auto range = core::ChargeSettings::limitRange;
    if (!range.contains(percent)) {
        throw HelperFailure("Limit must be " + std::to_string(range.lowerBound) + "–" +
                            std::to_string(range.upperBound));
    }
    if (!charge_.hasFirmwareLimit()) throw HelperFailure("This Mac has no firmware charge limit");
    safety_.markStateChanged();
    charge_.setLimitTarget(percent);
}

void HelperService::setSleepDisabled(ConnectionId connection, bool disable, Reply reply) {
    handleRequest(connection, std::move(reply), [this, disable] { setSleepDisabledBody(disable); });
}

void HelperService::setSleepDisabledBody(bool disable) {
    if (disable) {
        policy_.sleepDisabled = true;
        safety_.markStateChanged();
    }
    std::int32_t result = env_.setSleepDisabled(disable);
    if (result != 0)
        throw HelperFailure("IOPMSetSystemPowerSetting returned " + std::to_string(result));
    policy_.sleepDisabled = disable;
}

void HelperService::setPowerMode(ConnectionId connection, std::int64_t mode, std::string scope,
                                 Reply reply) {
    auto self = shared_from_this();
    queue_.async([self, connection] { self->registerRequest(connection); });
    // The tool can take seconds; it runs on its own queue, unordered with the other requests,
    // and answers from there. Its failures are the user's to see, not the log's.
    pmsetQueue_.async([self, mode, scope = std::move(scope), reply = std::move(reply)] {
        std::optional<std::string> failure;
        try {
            self->setPowerModeBody(mode, scope);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        reply(std::move(failure));
    });
}

void HelperService::setPowerModeBody(std::int64_t mode, const std::string& scope) const {
    auto powerMode = shared::kPowerModeNames.fromUnderlying(mode);
    if (!powerMode) throw HelperFailure("Invalid power mode " + std::to_string(mode));
    if (!shared::kPowerSourceScopeRawValues.parse(scope))
        throw HelperFailure("Invalid power source");
    if (env_.runPMSet({scope, "powermode", std::to_string(mode)}) == 0) return;
    if (*powerMode == shared::PowerMode::high) {
        throw HelperFailure("High Power Mode is not supported on this Mac");
    }
    // Older systems only know the low-power switch.
    std::string lowPower = *powerMode == shared::PowerMode::low ? "1" : "0";
    if (env_.runPMSet({scope, "lowpowermode", lowPower}) != 0) throw HelperFailure("pmset failed");
}

void HelperService::setKeepLimitOnDisconnect(ConnectionId connection, bool keep, Reply reply) {
    handleRequest(connection, std::move(reply),
                  [this, keep] { setKeepLimitOnDisconnectBody(keep); });
}

void HelperService::setKeepLimitOnDisconnectBody(bool keep) {
    // The user is told the limit will be kept only when the marker that keeps it really exists.
    setFlagFile(keepLimitFlag_, keep);
    policy_.keepLimitOnDisconnect = keep;
}

void HelperService::heartbeat(ConnectionId connection, Reply reply) {
    handleRequest(connection, std::move(reply), [] {});
}

void HelperService::resetToSafeState(ConnectionId connection, Reply reply) {
    handleRequest(connection, std::move(reply), [this] {
        // Marked first, so a reset always performs every restore, even when nothing seems
        // changed.
        policy_.markDirty();
        safety_.perform(policy_.restoreIfNeeded());
    });
}

void HelperService::updateFromPath(ConnectionId connection, std::string path, Reply reply) {
    handleRequest(connection, std::move(reply),
                  [this, path = std::move(path)] { updateFromPathBody(path); });
}

void HelperService::updateFromPathBody(const std::string& path) {
    std::optional<std::string> team;
    try {
        team = env_.ownTeamIdentifier();
    } catch (const std::exception&) {
    }
    SelfUpdate::replaceHelper(path, team, platform::macPath(HC::helperPath));
    log_.notice("helper replaced; restarting into the new version");
    // The reply goes out when this body returns; the restart comes a moment later, after the
    // restore, and the service launcher starts the new executable.
    queue_.asyncAfter(kRestartDelay, [self = shared_from_this()] {
        self->safety_.perform(self->policy_.restoreIfNeeded());
        self->env_.exitProcess(0);
    });
}

void HelperService::connectionEnded(ConnectionId connection) {
    queue_.async([weak = weak_from_this(), connection] {
        auto self = weak.lock();
        if (!self) return;
        // A connection that never made a counted request was never in the set.
        if (self->authenticated_.erase(connection) == 0 || !self->authenticated_.empty()) return;
        self->log_.info("client disconnected; restoring anything Tidewarden changed");
        self->safety_.perform(self->policy_.clientGone());
    });
}

HelperService::Snapshot HelperService::snapshot() const {
    return queue_.sync([this] {
        Snapshot s;
        s.policy = policy_;
        s.smcOpen = charge_.smcOpen();
        s.backend = charge_.backend();
        s.commands = charge_.commands();
        s.pausesWithFirmwareLimit = charge_.pausesWithFirmwareLimit();
        s.countedConnections = authenticated_.size();
        const auto& limits = charge_.limits();
        s.holdLevel = limits.holdLevel;
        s.limitTarget = limits.limitTarget;
        s.appliedLimit = limits.appliedLimit;
        s.intelTarget = limits.intelTarget;
        s.intelHold = limits.intelHold;
        s.appliedIntelLimit = limits.appliedIntelLimit;
        return s;
    });
}

}  // namespace tw::helper
