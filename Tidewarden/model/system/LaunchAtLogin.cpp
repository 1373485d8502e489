/*
 * Passes each request straight to the login item and keeps no copy of its state, so enabled() asks
 * the platform every time.
 */
#include "Tidewarden/model/system/LaunchAtLogin.hpp"

namespace tw::model {

using platform::desktop::LoginItemStatus;

bool LaunchAtLogin::enabled() const {
    return deps_.loginItem.status() == LoginItemStatus::enabled;
}

void LaunchAtLogin::set(bool enabled) {
    std::string error = enabled ? deps_.loginItem.registerItem() : deps_.loginItem.unregisterItem();
    if (!error.empty()) deps_.actionError.set(std::string(errorPrefix) + error);
    // Sent after a refusal too, so a switch already flipped returns to the real state.
    deps_.objectWillChange.emit();
}

void LaunchAtLogin::registerQuietly() {
    if (!enabled()) (void)deps_.loginItem.registerItem();
}

}  // namespace tw::model
