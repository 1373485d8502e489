#include "core/charge/HelperSafetyPolicy.hpp"

#include <cmath>
#include <ostream>

#include "shared/HelperConstants.hpp"

namespace tw::core {

namespace {

// The order in which collected undo steps are handed back: the adapter first, so the Mac has
// power again before anything else is touched.
constexpr std::array<SafetyAction, 4> kUndoOrder = {
    SafetyAction::enableAdapter, SafetyAction::enableSleep, SafetyAction::allowCharging,
    SafetyAction::ledSystem};

}  // namespace

std::ostream& operator<<(std::ostream& out, SafetyAction action) {
    return out << caseName(action);
}

std::vector<SafetyAction> HelperSafetyPolicy::restoreAll() {
    adapterDisabled = false;
    sleepDisabled = false;
    pending.clear();
    std::vector<SafetyAction> actions{SafetyAction::enableAdapter, SafetyAction::enableSleep};
    if (!keepLimitOnDisconnect) {
        chargingInhibited = false;
        actions.push_back(SafetyAction::allowCharging);
    }
    actions.push_back(SafetyAction::ledSystem);
    // A kept limit is still a change that a later restore must undo.
    dirty = keepLimitOnDisconnect && chargingInhibited;
    return actions;
}

std::vector<SafetyAction> HelperSafetyPolicy::restoreIfNeeded() {
    if (dirty || adapterDisabled || chargingInhibited || sleepDisabled || !pending.empty()) {
        return restoreAll();
    }
    return {};
}

std::vector<SafetyAction> HelperSafetyPolicy::clientGone() {
    lastHeartbeat.reset();
    return restoreIfNeeded();
}

void HelperSafetyPolicy::record(const std::vector<SafetyAction>& failed) {
    if (failed.empty()) return;
    pending.insert(failed.begin(), failed.end());
    dirty = true;
}

bool HelperSafetyPolicy::heartbeatLost(Date now) const {
    if (!lastHeartbeat) return true;
    const double age = secondsBetween(*lastHeartbeat, now);
    // A heartbeat from further in the future than the timeout means the clock was set back: the
    // application's liveness is then unknown, and waiting for the clock to catch up could leave
    // the adapter off for as long as the clock jumped.
    return std::fabs(age) > shared::HelperConstants::heartbeatTimeout;
}

std::vector<SafetyAction> HelperSafetyPolicy::evaluate(Date now, int percent, bool force) {
    const bool lost = heartbeatLost(now);
    std::set<SafetyAction> collected;
    collected.swap(pending);
    if (adapterDisabled &&
        (lost || percent <= shared::HelperConstants::safetyFloorPercent || force)) {
        adapterDisabled = false;
        collected.insert(SafetyAction::enableAdapter);
    }
    if (lost && sleepDisabled) {
        sleepDisabled = false;
        collected.insert(SafetyAction::enableSleep);
    }
    std::vector<SafetyAction> actions;
    for (SafetyAction action : kUndoOrder) {
        if (collected.count(action)) actions.push_back(action);
    }
    return actions;
}

}  // namespace tw::core
