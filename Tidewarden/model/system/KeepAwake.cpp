#include "Tidewarden/model/system/KeepAwake.hpp"

#include <utility>

namespace tw::model {

void KeepAwake::preventSleep(std::optional<int> minutes) {
    const auto& prefs = deps_.preferences.get();
    if (prefs.reenableSleepOnUnplug && deps_.onBattery && deps_.onBattery()) {
        deps_.actionError.set(std::string(sleepOnBatteryText));
        return;
    }
    if (minutes && *minutes < 1) {
        deps_.actionError.set(std::string(keepAwakeMinutesText));
        return;
    }
    // In floating point, so no number of minutes overflows; a period longer than the clock can
    // count to (and than any Mac lives) is kept until stopped.
    const bool untilStopped = !minutes || *minutes > keepAwakeMaxMinutes;
    const double seconds = untilStopped ? 0.0 : static_cast<double>(*minutes) * 60.0;
    if (auto refused = deps_.sleepControl.activate(seconds, untilStopped,
                                                   prefs.allowDisplaySleepWhilePrevented)) {
        deps_.actionError.set(std::move(refused));
    }
}

bool KeepAwake::sleepBeingPrevented() const {
    if (deps_.sleepControl.isActive.get()) return true;
    return deps_.controllerKeepsAwake && deps_.controllerKeepsAwake();
}

}  // namespace tw::model
