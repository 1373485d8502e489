/*
 * Ties each piece of advice to the settings group it concerns, and creates the navigation state
 * shared across the program.
 */
#include "Tidewarden/model/host/NavigationState.hpp"

namespace tw::model {

SettingAnchor anchor(core::Recommendation recommendation) {
    using core::Recommendation;
    switch (recommendation) {
        case Recommendation::heatProtection:
            return SettingAnchor::heatProtection;
        case Recommendation::chargeLimit:
            return SettingAnchor::chargeLimit;
        case Recommendation::automaticDischarge:
            return SettingAnchor::discharge;
        case Recommendation::sailing:
            return SettingAnchor::sailing;
        case Recommendation::calibration:
            return SettingAnchor::calibration;
    }
    // Reached when the value matches no case above; leaving out a `default` lets the compiler warn
    // about an unhandled enumerator.
    return SettingAnchor::chargeLimit;
}

NavigationState& NavigationState::shared() {
    static NavigationState state;
    return state;
}

}  // namespace tw::model
