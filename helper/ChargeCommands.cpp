// The helper's charge operations: opening the SMC and detecting the backend, writing one of the
// backend's command lists, and pausing or allowing charging by whatever means the Mac has.

#include <string>

#include "helper/HelperService.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::helper {

void HelperService::ensureSMC() {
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

void HelperService::writeCommands(CommandList list) {
    ensureSMC();
    if (!smc_) throw HelperFailure("Tidewarden can't reach this Mac's power controller");
    // Tested before the list's emptiness: on a Mac we cannot drive, even "allow" fails.
    if (backend_ == smc::ChargeBackend::unsupported) {
        throw HelperFailure("Tidewarden can't find this Mac's charging controls");
    }
    const std::vector<smc::SMCWrite>* writes = nullptr;
    switch (list) {
        case CommandList::inhibitCharging: writes = &commands_.inhibitCharging; break;
        case CommandList::allowCharging: writes = &commands_.allowCharging; break;
        case CommandList::disableAdapter: writes = &commands_.disableAdapter; break;
        case CommandList::enableAdapter: writes = &commands_.enableAdapter; break;
    }
    if (writes->empty()) {
        switch (list) {
            case CommandList::allowCharging:
            case CommandList::enableAdapter:
                // Nothing to undo on a Mac that has no such switch.
                return;
            case CommandList::disableAdapter:
                throw HelperFailure("This Mac can't switch off the charger, so it can't discharge while plugged in");
            case CommandList::inhibitCharging:
                throw HelperFailure("This Mac has no switch to pause charging");
        }
    }
    // The first failure ends the list; what follows it is not written.
    for (const auto& write : *writes) smc_->write(write.key, write.bytes);
}

std::optional<int> HelperService::readBatteryLevel() const {
    return env_.batteryLevel ? env_.batteryLevel() : std::nullopt;
}

void HelperService::applyCharging(bool inhibit) {
    ensureSMC();
    if (backend_ == smc::ChargeBackend::macOSLimit) {
        applyMacOSLimit(inhibit);
        return;
    }
    if (pausesWithFirmwareLimit_) {
        applyIntelLimit(inhibit);
        return;
    }
    writeCommands(inhibit ? CommandList::inhibitCharging : CommandList::allowCharging);
}

void HelperService::applyMacOSLimit(bool inhibit) {
    // While charging is paused, macOS's limit holds the highest level seen since the pause
    // began; once charging is allowed it goes back to the user's limit.
    holdLevel_ = core::MacOSLimitSetting::nextHold(holdLevel_, inhibit, policy_.adapterDisabled,
                                                   [this] { return readBatteryLevel(); });
    auto wanted = core::MacOSLimitSetting::resolve(holdLevel_, policy_.adapterDisabled, limitTarget_);
    // Changing macOS's limit takes seconds; the same value is never sent twice.
    if (appliedLimit_ == wanted) return;
    env_.setMacOSLimit(wanted);
    appliedLimit_ = wanted;
    log_.notice("macOS charge limit: " + wanted.description());
}

void HelperService::applyIntelLimit(bool inhibit) {
    if (!smc_) throw HelperFailure("Tidewarden can't reach this Mac's power controller");
    // Only a Mac that pauses by lowering the limit holds a level; on others the limit is the
    // user's target alone.
    intelHold_ = core::MacOSLimitSetting::nextHold(intelHold_, inhibit && pausesWithFirmwareLimit_,
                                                   policy_.adapterDisabled, [this] { return readBatteryLevel(); });
    int target = core::IntelLimitSetting::value(intelTarget_, intelHold_);
    if (appliedIntelLimit_ == target) return;
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(target)};
    smc_->write(smc::SMCKeys::firmwareChargeLimit, bytes);
    appliedIntelLimit_ = target;
    log_.notice("Intel firmware limit: " + std::to_string(target) + "%");
}

}  // namespace tw::helper
