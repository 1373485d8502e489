// The periodic refresh: hardware detection, conflicting charge limiters, the helper's state and
// hardware control, the energy modes, and the usage statistics behind the advice.

#include <exception>
#include <string>
#include <vector>

#include "Tidewarden/model/AppModel.hpp"
#include "platform/log/Log.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

const platform::log::Logger& conflictLog() {
    static const platform::log::Logger logger("app.tidewarden.macos", "conflicts");
    return logger;
}

// The names as the notices show them: "A, B".
std::string joinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Letting go of the charging is something a user may look for in the log later: say when
// another limiter comes and goes, not at every refresh that finds it still there.
void logConflictChange(const std::vector<std::string>& before,
                       const std::vector<std::string>& now) {
    if (!now.empty()) {
        conflictLog().notice(
            joinedNames(now) +
            " is controlling charging: hardware control stays off until it quits.");
    } else {
        conflictLog().notice(joinedNames(before) +
                             " no longer runs: hardware control can come back.");
    }
}

const platform::log::Logger& macLog() {
    static const platform::log::Logger logger("app.tidewarden.macos", "mac");
    return logger;
}

// A stopped Mac is found at every refresh until it is started: the log tells when it stopped
// being reachable and when it came back, not every look in between.
void logMacChange(const HelperStatus& before, const HelperStatus& now) {
    const auto* stopped = std::get_if<HelperStatus::MacNotRunning>(&now.value);
    const auto* wasStopped = std::get_if<HelperStatus::MacNotRunning>(&before.value);
    if (stopped && (!wasStopped || *wasStopped != *stopped)) {
        macLog().error(HelperStatus::macNotRunningSentence(stopped->root));
    } else if (wasStopped && !stopped) {
        macLog().notice("The simulated Mac at " + wasStopped->root + " is running again.");
    }
}

}  // namespace

async::Task<void> AppModel::refresh() {
    detectHardware();

    if (deps_.detectConflicts) {
        auto found = deps_.detectConflicts();
        if (found != conflicts.get()) {
            logConflictChange(conflicts.get(), found);
            conflicts.set(std::move(found));
        }
    }

    co_await refreshHelperControl();

    co_await powerModes_.refreshPowerModes(false);
    co_await chargeActions_->startDueCalibration();
}

async::Task<void> AppModel::refreshHelperControl() {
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
    // A helper just installed takes a moment before its first answer: that is no fault to show.
    if (helperStarting_ && status.is<HelperStatus::NotResponding>())
        status = HelperStatus::starting();
    if (status != helperStatus.get()) {
        logMacChange(helperStatus.get(), status);
        helperStatus.set(status);
    }

    // Once quitting has reset the helper, a refresh still under way must not take control back.
    const bool available = controlAvailable() && !terminating_;
    if (available != engine_->controlEnabled) {
        engine_->controlEnabled = available;
        if (available) {
            co_await chargeActions_->syncKeepLimitOnDisconnect();
        } else if (helperStatus.get().is<HelperStatus::Running>()) {
            // Another charge limiter appeared: our helper must let go of the hardware first.
            conflictLog().notice(
                "Letting go of charging for " + joinedNames(conflicts.get()) +
                ": the helper gives charging, the adapter and sleep back to the Mac.");
            co_await resetHelperState();
        }
        co_await engine_->tick();
    }
}

bool AppModel::helperAway() const {
    const auto& status = helperStatus.get();
    return !engine_->controlEnabled && conflicts.get().empty() && !terminating_ &&
           (status.is<HelperStatus::NotResponding>() || status.is<HelperStatus::Starting>() ||
            status.is<HelperStatus::MacNotRunning>());
}

double AppModel::hostNow() const {
    return deps_.hostSeconds ? deps_.hostSeconds() : secondsSinceReferenceDate(now());
}

async::Task<void> AppModel::periodicRefresh() {
    checkReadingAge();
    const double host = hostNow();
    if (!lastPeriodicLook_ || host - *lastPeriodicLook_ >= refreshInterval * hostPaceShare) {
        lastPeriodicLook_ = host;
        co_await refresh();
        co_return;
    }
    // Without the helper nothing holds the limit: a look only at the paced time would leave it
    // off for up to that long after the helper is back, however fast the Mac's clock runs. The
    // look is cheap while the helper stays away (its client waits before connecting again).
    if (helperAway()) co_await refreshHelperControl();
    // While the dashboard shows, the modes are read by the refreshes that look (above).
    if (!deps_.router.isDashboardVisible()) co_await powerModes_.refreshPowerModes(false);
    co_await chargeActions_->startDueCalibration();
}

async::Task<void> AppModel::macStarted() {
    if (terminating_) co_return;
    macLog().notice("The simulated Mac started: its helper is looked at and sent everything.");
    // A wait after the old helper's last failure would hold the new one back.
    helper_->invalidate();
    co_await refreshHelperControl();
    // Control may have stayed on (nothing looked while the Mac was stopped): the new helper's
    // connection has the engine send it everything.
    co_await engine_->tick();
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

async::Task<void> AppModel::updateUsageStats() {
    co_await usageHistory_.updateUsageStats();
}

}  // namespace tw::model
