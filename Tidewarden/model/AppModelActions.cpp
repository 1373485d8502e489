// The user's actions: charge commands, keep-awake, power modes, the test notification,
// resetting, the diagnostics report and quitting.
// A refused or failed action is told through `actionError` only.

#include <exception>
#include <filesystem>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/system/DiagnosticsReport.hpp"

namespace tw::model {

namespace async = platform::async;

async::Task<void> AppModel::updateSettings(core::ChargeSettings settings) {
    auto replace = [settings = std::move(settings)](core::ChargeSettings& current) {
        current = settings;
    };
    auto pending = engine_->updateSettings(std::move(replace));
    co_await pending;
}

async::Task<void> AppModel::applyChargeLimit(int limit) {
    co_await engine_->setChargeLimit(limit);
}

async::Task<void> AppModel::pauseCharging() {
    co_await engine_->pauseCharging();
}

async::Task<void> AppModel::startTopUp() {
    co_await engine_->startTopUp();
}

async::Task<void> AppModel::stopSpecialMode() {
    co_await engine_->stopSpecialMode();
}

void AppModel::startDischarge(std::optional<int> target) {
    if (!canDischargePluggedIn.get()) {
        actionError.set(std::string(cannotDischargeText));
        return;
    }
    const auto& snapshot = engine_->snapshot().get();
    if (!snapshot || !snapshot->isPluggedIn) {
        actionError.set(std::string(dischargeNeedsAdapterText));
        return;
    }
    launch([target](AppModel& m) {
        // Without a target, down to the limit as it is when the task runs.
        int to = target.value_or(m.engine_->settings().get().effectiveLimit());
        return m.engine_->startDischarge(to);
    });
}

void AppModel::startCalibration() {
    if (!canDischargePluggedIn.get()) {
        actionError.set(std::string(cannotDischargeText));
        return;
    }
    const auto& snapshot = engine_->snapshot().get();
    if (!snapshot || !snapshot->isPluggedIn) {
        actionError.set(std::string(calibrationNeedsAdapterText));
        return;
    }
    launch([](AppModel& m) { return m.engine_->startCalibration(); });
}

void AppModel::setPowerMode(core::PowerModeSettings target) {
    if (!controlAvailable()) {
        actionError.set(std::string(powerModesNeedHelperText));
        return;
    }
    launch([target](AppModel& m) { return m.applyPowerModes(target); });
}

async::Task<void> AppModel::applyPowerModes(core::PowerModeSettings target) {
    auto read = co_await readPowerModesInBackground();
    const core::PowerModeSettings current =
        read ? *read : powerModes.get().value_or(core::PowerModeSettings{});
    for (const auto& command : core::PowerModeCommand::commands(current, target)) {
        std::optional<std::string> failure;
        try {
            co_await helper_->setPowerMode(command.mode, command.scope);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure) {
            actionError.set(std::move(failure));
            break;
        }
    }
    powerModes.set(co_await readPowerModesInBackground());
}

void AppModel::preventSleep(std::optional<int> minutes) {
    const auto& prefs = preferences.get();
    const auto& snapshot = engine_->snapshot().get();
    if (prefs.reenableSleepOnUnplug && snapshot && !snapshot->isPluggedIn) {
        actionError.set(std::string(sleepOnBatteryText));
        return;
    }
    if (minutes && *minutes < 1) {
        actionError.set(std::string(keepAwakeMinutesText));
        return;
    }
    // In floating point, so no number of minutes overflows; a period longer than the clock can
    // count to (and than any Mac lives) is kept until stopped.
    const bool untilStopped = !minutes || *minutes > keepAwakeMaxMinutes;
    const double seconds = untilStopped ? 0.0 : static_cast<double>(*minutes) * 60.0;
    if (auto refused =
            sleepControl_.activate(seconds, untilStopped, prefs.allowDisplaySleepWhilePrevented)) {
        actionError.set(std::move(refused));
    }
}

async::Task<void> AppModel::prepareForTermination() {
    sleepControl_.deactivate();
    audioMuter_.unmute();
    engine_->stop();
    if (controlAvailable() && !engine_->settings().get().keepLimitWhenClosed) {
        try {
            co_await helper_->resetToSafeState();
        } catch (const std::exception&) {
            // The helper's watchdog restores a safe state by itself once we are gone.
        }
    }
}

std::optional<std::filesystem::path> AppModel::exportDiagnostics() {
    DiagnosticsInputs inputs;
    inputs.appVersion = deps_.appVersion ? deps_.appVersion() : std::nullopt;
    inputs.hardwareModel = deps_.hardwareModel ? deps_.hardwareModel() : std::string();
    inputs.chip = deps_.chip;
    inputs.systemVersion = deps_.systemVersion ? deps_.systemVersion() : std::string();
    inputs.backend = backend.get();
    inputs.helperStatus = helperStatus.get();
    inputs.conflicts = conflicts.get();
    inputs.settings = engine_->settings().get();
    inputs.snapshot = engine_->snapshot().get();
    if (deps_.systemInformation) inputs.systemInformation = deps_.systemInformation();
    std::shared_ptr<smc::SMCReading> freshSMC;
    if (deps_.openSMC) {
        try {
            freshSMC = deps_.openSMC();
        } catch (const std::exception&) {
        }
    }
    inputs.smc = freshSMC.get();
    inputs.history = history_.get();
    inputs.now = now();

    std::filesystem::path folder;
    try {
        if (!deps_.downloadsFolder) return std::nullopt;
        folder = deps_.downloadsFolder();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const core::Calendar calendar = deps_.calendar ? deps_.calendar() : core::Calendar::current();
    return writeDiagnosticsReport(diagnosticsReport(inputs), folder, inputs.now, calendar);
}

}  // namespace tw::model
