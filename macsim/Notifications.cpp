/*
 * Gathers notification names in an outbox until they are taken, from direct posts and from
 * comparing successive snapshots of the power state. A snapshot that differs from the previous one
 * adds a name for each kind of change and then replaces it.
 */
#include "macsim/Notifications.hpp"

#include <utility>

#include "platform/mac/Protocol.hpp"

namespace tw::macsim {

namespace notifyName = platform::mac::protocol::notifyName;

void Notifications::post(std::string_view name) {
    outbox_.notifications.emplace_back(name);
}

// Swapping with a fresh outbox hands everything over and resets the changed flag too.
Outbox Notifications::take() {
    Outbox out;
    std::swap(out, outbox_);
    return out;
}

Notifications::PowerSignature Notifications::signature(const Physics& physics, bool lowPowerMode) {
    const BatteryState& b = physics.state();
    PowerSignature s;
    s.percent = b.percent();
    s.external = b.externalPower;
    s.charging = b.charging;
    s.full = b.fullyCharged;
    s.cable = b.cableConnected;
    // The current's sign picks the estimate; at zero current there is none.
    s.minutes = b.currentA < 0 ? physics.minutesToEmpty() : physics.minutesToFull();
    s.lowPowerMode = lowPowerMode;
    return s;
}

void Notifications::observe(const Physics& physics, bool lowPowerMode) {
    PowerSignature now = signature(physics, lowPowerMode);
    if (!lastSignature_) {
        lastSignature_ = now;
        return;
    }
    const PowerSignature& before = *lastSignature_;
    if (now == before) return;
    bool sourceChanged = now.external != before.external || now.cable != before.cable;
    bool stateChanged = sourceChanged || now.percent != before.percent ||
                        now.charging != before.charging || now.full != before.full;
    // A new time estimate or Low Power Mode alone does not count here. Falling from 80 to 79 %
    // posts the general and percent names; unplugging adds the source name.
    if (stateChanged) {
        outbox_.powerSourcesChanged = true;
        outbox_.notifications.emplace_back(notifyName::powerSourcesAny);
        if (sourceChanged) outbox_.notifications.emplace_back(notifyName::powerSourcesSource);
        if (now.percent != before.percent)
            outbox_.notifications.emplace_back(notifyName::powerSourcesPercent);
    }
    if (now.minutes != before.minutes)
        outbox_.notifications.emplace_back(notifyName::powerSourcesTimeRemaining);
    if (now.lowPowerMode != before.lowPowerMode)
        outbox_.notifications.emplace_back(notifyName::lowPowerMode);
    // Must come last, because `before` refers to this same object.
    lastSignature_ = now;
}

}  // namespace tw::macsim
