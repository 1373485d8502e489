#pragma once

// The helper's bookkeeping of what it changed on the Mac, and the pure rules that say what to
// undo and when. The policy performs nothing: it hands back undo steps, the helper performs them
// in the given order and records the ones that failed, to be tried again.

#include <array>
#include <iosfwd>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/time/Date.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw::core {

// One undo step, in its declared order.
enum class SafetyAction {
    enableAdapter,  // switch the adapter back on
    allowCharging,  // let the battery charge again (lifting any firmware or macOS limit)
    enableSleep,    // allow system sleep again
    ledSystem,      // give the MagSafe light back to the system
};
// The case names, as the helper's log and safety report write them.
inline constexpr auto kSafetyActionNames = enumNames<SafetyAction>({
    {SafetyAction::enableAdapter, "enableAdapter"},
    {SafetyAction::allowCharging, "allowCharging"},
    {SafetyAction::enableSleep, "enableSleep"},
    {SafetyAction::ledSystem, "ledSystem"},
});
inline constexpr std::array<SafetyAction, 4> kAllSafetyActions = kSafetyActionNames.values();
constexpr std::string_view caseName(SafetyAction action) {
    return kSafetyActionNames.name(action);
}
std::ostream& operator<<(std::ostream& out, SafetyAction action);

struct HelperSafetyPolicy {
    bool adapterDisabled = false;
    bool chargingInhibited = false;
    bool sleepDisabled = false;
    // The user wants the limit kept when the application is gone.
    bool keepLimitOnDisconnect = false;
    // When the application's last request arrived.
    std::optional<Date> lastHeartbeat;
    // Something was changed that a restore must undo (mirrored by a marker file).
    bool dirty = false;
    // Undo steps that failed and must be tried again.
    std::set<SafetyAction> pending;

    bool operator==(const HelperSafetyPolicy&) const = default;

    void heartbeat(Date now) { lastHeartbeat = now; }
    void markDirty() { dirty = true; }

    // Undoes everything (the charging pause only when the limit is not to be kept) and forgets
    // what failed before. Order: adapter, sleep, charging, light.
    std::vector<SafetyAction> restoreAll();
    // restoreAll when anything is changed, dirty or pending; otherwise nothing.
    std::vector<SafetyAction> restoreIfNeeded();
    // The application's last connection ended.
    std::vector<SafetyAction> clientGone();
    // Steps that failed when the helper performed them.
    void record(const std::vector<SafetyAction>& failed);
    // The watchdog's rule: the adapter comes back on when the application is gone, the level is
    // at the safety floor or below, or the level could not be read (`force`); sleep is allowed
    // again when the application is gone; failed steps are tried again. A lost application
    // leaves the charging pause in place.
    std::vector<SafetyAction> evaluate(Date now, int percent, bool force);

    // Whether no heartbeat came within the timeout.
    bool heartbeatLost(Date now) const;
};

}  // namespace tw::core
