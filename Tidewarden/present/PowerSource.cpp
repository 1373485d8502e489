/*
 * Requires both the decision and the reading to leave the adapter on, since either can show it off
 * without the other.
 */
#include "Tidewarden/present/PowerSource.hpp"

namespace tw::present {

bool adapterRunsMac(const core::BatterySnapshot& snapshot,
                    const std::optional<core::ChargeDecision>& decision) {
    const bool keptOn = !decision || decision->adapterEnabled;
    return snapshot.isPluggedIn && keptOn && !core::adapterSwitchedOff(snapshot);
}

}  // namespace tw::present
