// The watchdog and the restores: how the helper puts the Mac back into a safe state when nobody
// is in charge of it.

#include "helper/SafetyRestore.hpp"

#include <string>

#include "helper/FlagFile.hpp"
#include "helper/HelperFailure.hpp"
#include "shared/MagSafeLEDMode.hpp"

namespace tw::helper {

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

SafetyRestore::SafetyRestore(const HelperEnvironment& environment, core::HelperSafetyPolicy& policy,
                             ChargeCommands& charge, const platform::log::Logger& log,
                             const std::filesystem::path& dirtyFlag)
    : env_(environment), policy_(policy), charge_(charge), log_(log), dirtyFlag_(dirtyFlag) {}

SafetyRestore::~SafetyRestore() {
    if (watchdogTimer_) watchdogTimer_->cancel();
}

void SafetyRestore::markStateChanged() {
    policy_.markDirty();
    // Only marking: if the marker cannot be made, the policy in memory still knows.
    setMarker(true);
}

void SafetyRestore::setMarker(bool present) {
    // Every pause and every switch of the adapter marks the state; the file system is touched
    // only when the marker is to change.
    if (markerPresent_ == present) return;
    try {
        setFlagFile(dirtyFlag_, present);
        markerPresent_ = present;
    } catch (const std::exception&) {
        markerPresent_.reset();
    }
}

void SafetyRestore::startWatchdog(const platform::dispatch::Queue& queue,
                                  std::function<void()> tick) {
    platform::dispatch::TimerSource timer(queue);
    timer.setEventHandler(std::move(tick));
    timer.schedule(kWatchdogInterval, kWatchdogInterval);
    timer.resume();
    watchdogTimer_ = std::move(timer);
}

void SafetyRestore::watchdogTick(Date now) {
    // A backend that was not found at start is looked for again every tick.
    charge_.ensureSMC();
    auto level = charge_.batteryLevel();
    auto actions = policy_.evaluate(now, level.value_or(0), !level.has_value());
    if (actions.empty()) return;
    log_.notice("watchdog restoring: " + listed(actions));
    perform(actions);
}

void SafetyRestore::perform(const std::vector<core::SafetyAction>& actions) {
    std::vector<core::SafetyAction> failed;
    for (auto action : actions) {
        // One failure never stops the others.
        try {
            perform(action);
        } catch (const std::exception& e) {
            failed.push_back(action);
            log_.error("safety action " + std::string(core::caseName(action)) +
                       " failed: " + e.what());
        }
    }
    policy_.record(failed);
    setMarker(policy_.dirty);
}

void SafetyRestore::perform(core::SafetyAction action) {
    switch (action) {
        case core::SafetyAction::enableAdapter:
            charge_.write(ChargeCommands::List::enableAdapter);
            // A kept limit is held by macOS's limit again once the adapter is back.
            if (charge_.backend() == smc::ChargeBackend::macOSLimit && policy_.chargingInhibited) {
                charge_.applyMacOSLimit(true);
            }
            return;
        case core::SafetyAction::allowCharging:
            charge_.allowFullCharge();
            return;
        case core::SafetyAction::enableSleep: {
            std::int32_t result = env_.setSleepDisabled(false);
            if (result != 0) {
                throw HelperFailure("IOPMSetSystemPowerSetting returned " + std::to_string(result));
            }
            return;
        }
        case core::SafetyAction::ledSystem:
            if (charge_.hasMagSafeLED()) {
                charge_.writeMagSafeLED(shared::rawValue(shared::MagSafeLEDMode::system));
            }
            return;
    }
}

}  // namespace tw::helper
