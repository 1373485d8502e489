// The helper's charge operations: opening the SMC and detecting the backend, writing one of the
// backend's command lists, and pausing or allowing charging by whatever means the Mac has.

#include "helper/ChargeCommands.hpp"

#include <string>

#include "helper/HelperFailure.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::helper {

ChargeCommands::ChargeCommands(const HelperEnvironment& environment,
                               const core::HelperSafetyPolicy& policy,
                               const platform::log::Logger& log)
    : env_(environment), policy_(policy), log_(log) {}

void ChargeCommands::ensureSMC() {
    if (!smc_) {
        try {
            smc_ = env_.openSMC();
        } catch (const std::exception& e) {
            log_.error(std::string("SMC unavailable: ") + e.what());
            return;
        }
    }
    // A detected backend is kept for the life of the process; an undetected one is tried again
    // on every call.
    if (backend_ != smc::ChargeBackend::unsupported) return;
    backend_ = smc::detectChargeBackend(*smc_, env_.chip());
    commands_ = smc::SMCCommandSet::commands(backend_, *smc_);
    pausesWithFirmwareLimit_ = smc::pausesWithFirmwareLimit(*smc_, backend_);
    if (backend_ != smc::ChargeBackend::unsupported) {
        log_.info("charge control: " + std::string(smc::rawValue(backend_)) +
                  (pausesWithFirmwareLimit_ ? " (pauses with BCLM)" : ""));
    }
}

void ChargeCommands::write(List list) {
    ensureSMC();
    if (!smc_) throw HelperFailure("Tidewarden can't reach this Mac's power controller");
    // Tested before the list's emptiness: on a Mac we cannot drive, even "allow" fails.
    if (backend_ == smc::ChargeBackend::unsupported) {
        throw HelperFailure("Tidewarden can't find this Mac's charging controls");
    }
    const std::vector<smc::SMCWrite>* writes = nullptr;
    switch (list) {
        case List::inhibitCharging:
            writes = &commands_.inhibitCharging;
            break;
        case List::allowCharging:
            writes = &commands_.allowCharging;
            break;
        case List::disableAdapter:
            writes = &commands_.disableAdapter;
            break;
        case List::enableAdapter:
            writes = &commands_.enableAdapter;
            break;
    }
    if (writes->empty()) {
        switch (list) {
            case List::allowCharging:
            case List::enableAdapter:
                // Nothing to undo on a Mac that has no such switch.
                return;
            case List::disableAdapter:
                throw HelperFailure(
                    "This Mac can't switch off the charger, so it can't discharge while plugged "
                    "in");
            case List::inhibitCharging:
                throw HelperFailure("This Mac has no switch to pause charging");
        }
    }
    // The first failure ends the list; what follows it is not written.
    for (const auto& write : *writes) smc_->write(write.key, write.bytes);
}

std::optional<int> ChargeCommands::batteryLevel() const {
    return env_.batteryLevel ? env_.batteryLevel() : std::nullopt;
}

void ChargeCommands::applyCharging(bool inhibit) {
    ensureSMC();
    if (backend_ == smc::ChargeBackend::macOSLimit) {
        applyMacOSLimit(inhibit);
        return;
    }
    if (pausesWithFirmwareLimit_) {
        applyIntelLimit(inhibit);
        return;
    }
    write(inhibit ? List::inhibitCharging : List::allowCharging);
}

void ChargeCommands::applyMacOSLimit(bool inhibit) {
    // While charging is paused, macOS's limit holds the highest level seen since the pause
    // began; once charging is allowed it goes back to the user's limit.
    limits_.holdLevel = core::MacOSLimitSetting::nextHold(
        limits_.holdLevel, inhibit, policy_.adapterDisabled, [this] { return batteryLevel(); });
    auto wanted = core::MacOSLimitSetting::resolve(limits_.holdLevel, policy_.adapterDisabled,
                                                   limits_.limitTarget);
    // Changing macOS's limit takes seconds; the same value is never sent twice.
    if (limits_.appliedLimit == wanted) return;
    env_.setMacOSLimit(wanted);
    limits_.appliedLimit = wanted;
    log_.notice("macOS charge limit: " + wanted.description());
}

void ChargeCommands::applyIntelLimit(bool inhibit) {
    if (!smc_) throw HelperFailure("Tidewarden can't reach this Mac's power controller");
    // Only a Mac that pauses by lowering the limit holds a level; on others the limit is the
    // user's target alone.
    limits_.intelHold = core::MacOSLimitSetting::nextHold(
        limits_.intelHold, inhibit && pausesWithFirmwareLimit_, policy_.adapterDisabled,
        [this] { return batteryLevel(); });
    int target = core::IntelLimitSetting::value(limits_.intelTarget, limits_.intelHold);
    if (limits_.appliedIntelLimit == target) return;
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(target)};
    smc_->write(smc::SMCKeys::firmwareChargeLimit, bytes);
    limits_.appliedIntelLimit = target;
    log_.notice("Intel firmware limit: " + std::to_string(target) + "%");
}

bool ChargeCommands::hasFirmwareLimit() const {
    return backend_ == smc::ChargeBackend::intel || backend_ == smc::ChargeBackend::macOSLimit;
}

void ChargeCommands::setLimitTarget(int percent) {
    switch (backend_) {
        case smc::ChargeBackend::intel:
            limits_.intelTarget = percent;
            applyIntelLimit(policy_.chargingInhibited);
            return;
        case smc::ChargeBackend::macOSLimit:
            limits_.limitTarget = percent;
            applyMacOSLimit(policy_.chargingInhibited);
            return;
        default:
            return;
    }
}

void ChargeCommands::allowFullCharge() {
    if (backend_ == smc::ChargeBackend::macOSLimit) {
        limits_.holdLevel.reset();
        limits_.limitTarget.reset();
        limits_.appliedLimit.reset();
        env_.restoreMacOSLimit();
    } else {
        write(List::allowCharging);
    }
    if (backend_ == smc::ChargeBackend::intel) {
        limits_.intelTarget.reset();
        limits_.intelHold.reset();
        if (smc_) {
            const std::uint8_t full[] = {100};
            smc_->write(smc::SMCKeys::firmwareChargeLimit, full);
        }
        limits_.appliedIntelLimit = 100;
    }
}

bool ChargeCommands::hasMagSafeLED() const {
    if (!smc_) return false;
    try {
        return smc_->keyInfo(smc::SMCKeys::magSafeLED).size >= 1;
    } catch (const std::exception&) {
        return false;
    }
}

void ChargeCommands::writeMagSafeLED(std::uint8_t mode) {
    const std::uint8_t bytes[] = {mode};
    smc_->write(smc::SMCKeys::magSafeLED, bytes);
}

}  // namespace tw::helper
