// Start-up, the watchdog and the restores: how the helper puts the Mac back into a safe state
// when nobody is in charge of it.

#include <string>

#include "helper/FlagFile.hpp"
#include "helper/HelperService.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::helper {

namespace HC = shared::HelperConstants;

namespace {

std::string listed(const std::vector<core::SafetyAction>& actions) {
    std::string text;
    for (auto action : actions) {
        if (!text.empty()) text += ", ";
        text += core::caseName(action);
    }
    return text;
}

}  // namespace

void HelperService::markStateChanged() {
    policy_.markDirty();
    // Only marking: if the marker cannot be made, the policy in memory still knows.
    try {
        setFlagFile(dirtyFlag_, true);
    } catch (const std::exception&) {
    }
}

void HelperService::startup() {
    ensureSMC();
    policy_.keepLimitOnDisconnect = std::filesystem::exists(keepLimitFlag_);
    policy_.dirty = std::filesystem::exists(dirtyFlag_);
    log_.info("helper " + std::string(HC::helperVersion) + " started, backend " +
              std::string(smc::rawValue(backend_)));
    // A helper that starts after a crash, a reboot or an update with the marker present puts
    // everything back.
    performSafetyActions(policy_.restoreIfNeeded());
    startWatchdog();
}

void HelperService::startWatchdog() {
    platform::dispatch::TimerSource timer(queue_);
    timer.setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->watchdogTick();
    });
    timer.schedule(kWatchdogInterval, kWatchdogInterval);
    timer.resume();
    watchdogTimer_ = std::move(timer);
}

void HelperService::watchdogTick() {
    // A backend that was not found at start is looked for again every tick.
    ensureSMC();
    auto level = readBatteryLevel();
    auto actions = policy_.evaluate(now(), level.value_or(0), !level.has_value());
    if (actions.empty()) return;
    log_.notice("watchdog restoring: " + listed(actions));
    performSafetyActions(actions);
}

void HelperService::terminate() {
    queue_.sync([self = shared_from_this()] {
        // Read again: the uninstall script removes the marker just before it stops the helper,
        // and then the limit must not be kept.
        self->policy_.keepLimitOnDisconnect = std::filesystem::exists(self->keepLimitFlag_);
        self->log_.info("terminating; restoring anything Tidewarden changed");
        self->performSafetyActions(self->policy_.restoreIfNeeded());
    });
}

void HelperService::performSafetyActions(const std::vector<core::SafetyAction>& actions) {
    std::vector<core::SafetyAction> failed;
    for (auto action : actions) {
        // One failure never stops the others.
        try {
            performSafetyAction(action);
        } catch (const std::exception& e) {
            failed.push_back(action);
            log_.error("safety action " + std::string(core::caseName(action)) + " failed: " + e.what());
        }
    }
    policy_.record(failed);
    try {
        setFlagFile(dirtyFlag_, policy_.dirty);
    } catch (const std::exception&) {
    }
}

void HelperService::performSafetyAction(core::SafetyAction action) {
    switch (action) {
        case core::SafetyAction::enableAdapter:
            writeCommands(CommandList::enableAdapter);
            // A kept limit is held by macOS's limit again once the adapter is back.
            if (backend_ == smc::ChargeBackend::macOSLimit && policy_.chargingInhibited) applyMacOSLimit(true);
            return;
        case core::SafetyAction::allowCharging:
            if (backend_ == smc::ChargeBackend::macOSLimit) {
                holdLevel_.reset();
                limitTarget_.reset();
                appliedLimit_.reset();
                env_.restoreMacOSLimit();
            } else {
                writeCommands(CommandList::allowCharging);
            }
            if (backend_ == smc::ChargeBackend::intel) {
                intelTarget_.reset();
                intelHold_.reset();
                if (smc_) {
                    const std::uint8_t full[] = {100};
                    smc_->write(smc::SMCKeys::firmwareChargeLimit, full);
                }
                appliedIntelLimit_ = 100;
            }
            return;
        case core::SafetyAction::enableSleep: {
            std::int32_t result = env_.setSleepDisabled(false);
            if (result != 0) {
                throw HelperFailure("IOPMSetSystemPowerSetting returned " + std::to_string(result));
            }
            return;
        }
        case core::SafetyAction::ledSystem:
            if (hasMagSafeLED()) {
                const std::uint8_t system[] = {shared::rawValue(shared::MagSafeLEDMode::system)};
                smc_->write(smc::SMCKeys::magSafeLED, system);
            }
            return;
    }
}

}  // namespace tw::helper
