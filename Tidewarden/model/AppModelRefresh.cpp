// The periodic refresh: hardware detection, conflicting charge limiters, the helper's state and
// hardware control, the energy modes, and the usage statistics behind the advice.

#include <exception>

#include "Tidewarden/model/AppModel.hpp"

namespace tw::model {

namespace async = platform::async;

async::Task<void> AppModel::refresh() {
    detectHardware();

    if (deps_.detectConflicts) {
        auto found = deps_.detectConflicts();
        if (found != conflicts.get()) conflicts.set(std::move(found));
    }

    HelperStatus status = co_await helper_->checkStatus();
    if (status.is<HelperStatus::Outdated>() && !triedHelperUpdate_) {
        // Set before the wait, so that refreshes overlapping this one try only once.
        triedHelperUpdate_ = true;
        bool updated = false;
        try {
            co_await helper_->update();
            updated = true;
        } catch (const std::exception&) {
            // The status stays outdated; the user can still install from the notices.
        }
        if (updated) status = co_await helper_->checkStatus();
    }
    if (status != helperStatus.get()) helperStatus.set(status);

    const bool available = controlAvailable();
    if (available != engine_->controlEnabled) {
        engine_->controlEnabled = available;
        if (available) {
            co_await syncKeepLimitOnDisconnect();
        } else if (helperStatus.get().is<HelperStatus::Running>()) {
            // Another charge limiter appeared: our helper must let go of the hardware first.
            co_await resetHelperState();
        }
        co_await engine_->tick();
    }

    co_await refreshPowerModes(false);
    co_await startDueCalibration();
}

double AppModel::hostNow() const {
    return deps_.hostSeconds ? deps_.hostSeconds() : secondsSinceReferenceDate(now());
}

async::Task<void> AppModel::periodicRefresh() {
    const double host = hostNow();
    if (!lastPeriodicLook_ || host - *lastPeriodicLook_ >= refreshInterval * hostPaceShare) {
        lastPeriodicLook_ = host;
        co_await refresh();
        co_return;
    }
    // While the dashboard shows, the modes are read by the refreshes that look (above).
    if (!deps_.router.isDashboardVisible()) co_await refreshPowerModes(false);
    co_await startDueCalibration();
}

async::Task<void> AppModel::startDueCalibration() {
    if (engine_->isCalibrationDue(now()) &&
        engine_->state().get().mode.is<core::ChargeMode::Normal>()) {
        co_await engine_->startCalibration();
    }
}

async::Task<void> AppModel::resetHelperState() {
    bool reachable = true;
    try {
        (void)co_await helper_->version();
    } catch (const std::exception&) {
        reachable = false;
    }
    if (!reachable) co_return;
    try {
        co_await helper_->setKeepLimitOnDisconnect(false);
    } catch (const std::exception&) {
    }
    try {
        co_await helper_->resetToSafeState();
    } catch (const std::exception&) {
    }
}

async::Task<std::optional<core::PowerModeSettings>> AppModel::readPowerModesInBackground() {
    if (!deps_.readPowerModes) co_return std::nullopt;
    // The work and its task are named: a lambda made inside the awaited expression is destroyed
    // twice by this compiler's coroutines.
    auto work = [read = deps_.readPowerModes]() -> std::optional<core::PowerModeSettings> {
        try {
            return read();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto pending = async::runBlocking(deps_.background, std::move(work));
    co_return co_await pending;
}

async::Task<void> AppModel::refreshPowerModes(bool force) {
    const Date at = now();
    const double host = hostNow();
    if (powerModesReadAt_ && !force && !deps_.router.isDashboardVisible()) {
        // Hidden, the modes are read every 300 s for a change a person made elsewhere (ours, and
        // macOS's power notification, force a read), which comes at a person's pace: so 300 s
        // must also have passed on this machine's clock, pmset being a child process each time.
        if (secondsBetween(*powerModesReadAt_, at) < powerModesReadInterval ||
            host - powerModesReadAtHost_ < powerModesReadInterval * hostPaceShare) {
            co_return;
        }
    }
    // Set before the read, so that a failed read also waits its turn.
    powerModesReadAt_ = at;
    powerModesReadAtHost_ = host;
    auto modes = co_await readPowerModesInBackground();
    if (modes != powerModes.get()) powerModes.set(modes);
}

async::Task<void> AppModel::updateUsageStats() {
    co_await usageHistory_.updateUsageStats();
}

}  // namespace tw::model
