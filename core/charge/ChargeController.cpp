#include "core/charge/ChargeController.hpp"

#include <cmath>
#include <limits>

#include "platform/time/Elapsed.hpp"

namespace tw::core::ChargeController {

using shared::MagSafeLEDMode;

namespace {

using Phase = CalibrationPhase;

// The step that follows `phase` now, if its exit condition holds. The last step has no
// successor: its completion is judged against the limit by the caller.
std::optional<Phase> successor(const Phase& phase, int level, bool full, Date now) {
    if (phase.is<Phase::ChargeToFull>()) {
        if (level >= 100 && full) return Phase::holdFull(now);
    } else if (auto* hold = phase.as<Phase::HoldFull>()) {
        // A clock set back by more than the hold must not keep the battery at full until it
        // catches up; a smaller step (a time sync) only lengthens the hour by the step, and never
        // cuts it short.
        if (hasElapsedOrWentFarBack(hold->since, now, calibrationHoldSeconds))
            return Phase::dischargeToLow();
    } else if (phase.is<Phase::DischargeToLow>()) {
        if (level <= calibrationLowPercent) return Phase::rechargeToFull();
    } else if (phase.is<Phase::RechargeToFull>()) {
        if (level >= 100 && full) return Phase::returnToLimit();
    }
    return std::nullopt;
}

// Steps 3 and 5 run the battery down with the adapter off; the others keep it on.
bool runsOnBattery(const Phase& phase) {
    return phase.is<Phase::DischargeToLow>() || phase.is<Phase::ReturnToLimit>();
}

MagSafeLEDMode chooseLight(const ChargeDecision& d, bool full, const ChargeSettings& settings) {
    // Unplugged the light is dark anyway; hand it back to the system whatever the behaviour.
    if (d.status.is<ChargeStatus::OnBattery>()) return MagSafeLEDMode::system;
    switch (settings.ledBehavior) {
        case LEDBehavior::system:
            return MagSafeLEDMode::system;
        case LEDBehavior::alwaysOff:
            return MagSafeLEDMode::off;
        case LEDBehavior::manual:
            return settings.manualLED;
        case LEDBehavior::indicateState:
            break;
    }
    if (!d.adapterEnabled) return settings.dischargingLight;
    if (!d.chargingAllowed || full) return settings.holdingLight;
    return settings.chargingLight;
}

}  // namespace

bool isUsableRawPercent(double rawPercent) {
    const double rounded = std::round(rawPercent);
    constexpr double lowest = static_cast<double>(std::numeric_limits<int>::min());
    constexpr double highest = static_cast<double>(std::numeric_limits<int>::max());
    return std::isfinite(rounded) && rounded >= lowest && rounded <= highest;
}

int level(const BatterySnapshot& snapshot, const ChargeSettings& settings) {
    if (!settings.useHardwarePercentage || !isUsableRawPercent(snapshot.rawPercent)) {
        return snapshot.percent;
    }
    // std::round rounds halves away from zero (79.5 → 80).
    return static_cast<int>(std::round(snapshot.rawPercent));
}

double preciseLevel(const BatterySnapshot& snapshot, const ChargeSettings& settings) {
    if (!settings.useHardwarePercentage || !isUsableRawPercent(snapshot.rawPercent)) {
        return static_cast<double>(snapshot.percent);
    }
    return snapshot.rawPercent;
}

int firmwareLimit(const ChargeMode& mode, const ChargeSettings& settings) {
    if (mode.is<ChargeMode::TopUp>()) return 100;
    if (auto* c = mode.as<ChargeMode::Calibration>()) {
        if (!c->phase.is<Phase::ReturnToLimit>()) return 100;
    }
    return settings.effectiveLimit();
}

Result decide(const BatterySnapshot& snapshot, const ChargeSettings& settings,
              const ControllerState& state, const std::optional<ChargeStatus>& previousStatus,
              Date now, bool canSwitchAdapter) {
    const int lvl = level(snapshot, settings);
    const int limit = settings.effectiveLimit();
    const bool full = snapshot.isFullyCharged;

    ControllerState next = state;
    ChargeDecision d;

    auto finish = [&](ChargeStatus status, bool chargingAllowed, bool adapterEnabled,
                      bool keepAwake) -> Result {
        d.status = std::move(status);
        d.chargingAllowed = chargingAllowed;
        d.adapterEnabled = adapterEnabled;
        d.keepAwake = keepAwake;
        d.led = chooseLight(d, full, settings);
        return {std::move(d), std::move(next)};
    };

    // 1. A Mac that cannot switch its adapter off cannot discharge while plugged in, so the
    //    modes that need it quietly give way.
    if (!canSwitchAdapter &&
        (next.mode.is<ChargeMode::Discharge>() || next.mode.is<ChargeMode::Calibration>())) {
        next.mode = ChargeMode::normal();
    }

    // 2. Unplugged.
    if (!snapshot.isPluggedIn) {
        if (next.mode.is<ChargeMode::TopUp>()) {
            next.mode = ChargeMode::normal();
            d.events.push_back(ChargeEvent::topUpEnded());
        } else if (next.mode.is<ChargeMode::Discharge>()) {
            next.mode = ChargeMode::normal();
        }
        next.sailingHold = false;
        next.holdLimit.reset();
        next.heatPaused = false;
        const bool allowed = lvl < limit || next.mode.is<ChargeMode::Calibration>();
        return finish(ChargeStatus::onBattery(), allowed, true, false);
    }

    // 3. Safety floor: charge, whatever the modes and settings say; the state is kept.
    if (lvl <= safetyFloorPercent) {
        return finish(ChargeStatus::safetyFloor(), true, true, false);
    }

    // 4. Calibration.
    if (auto* calibration = next.mode.as<ChargeMode::Calibration>()) {
        Phase current = calibration->phase;
        bool done = false;
        for (int changes = 0; changes < maxCalibrationStepsPerDecision;) {
            if (current.is<Phase::ReturnToLimit>()) {
                done = limit >= lvl;
                break;
            }
            auto following = successor(current, lvl, full, now);
            if (!following) break;
            current = *following;
            d.events.push_back(ChargeEvent::calibrationPhaseChanged(current));
            ++changes;
        }
        if (done) {
            next.mode = ChargeMode::normal();
            d.events.push_back(ChargeEvent::calibrationCompleted());
            // The finished calibration falls through to an ordinary decision.
        } else {
            next.mode = ChargeMode::calibration(current);
            const bool on = !runsOnBattery(current);
            return finish(ChargeStatus::calibrating(current), on, on, true);
        }
    }

    // 5. Full Sail: neither the limit nor Heat Guard holds it back.
    if (next.mode.is<ChargeMode::TopUp>()) {
        return finish(ChargeStatus::topUp(), true, true, false);
    }

    // 6. Discharge while plugged in.
    if (auto* discharge = next.mode.as<ChargeMode::Discharge>()) {
        if (discharge->target < lvl) {
            return finish(ChargeStatus::discharging(discharge->target), false, false,
                          snapshot.lidClosed);
        }
        next.mode = ChargeMode::normal();
        d.events.push_back(ChargeEvent::dischargeFinished());
    }

    // 7. Heat Guard, with hysteresis. A temperature that is not a number compares false both
    //    ways and so neither starts nor ends a pause.
    const double t = snapshot.temperatureC;
    const double maxC = settings.maxTemperatureC;
    if (settings.heatProtectionEnabled) {
        if (next.heatPaused) {
            if (t <= maxC - heatResumeMarginC) {
                next.heatPaused = false;
                d.events.push_back(ChargeEvent::heatProtectionEnded());
            }
        } else if (t >= maxC) {
            next.heatPaused = true;
            d.events.push_back(ChargeEvent::heatProtectionStarted());
        }
    } else if (next.heatPaused) {
        next.heatPaused = false;
        d.events.push_back(ChargeEvent::heatProtectionEnded());
    }

    const bool dischargeDown = settings.automaticDischarge && canSwitchAdapter && limit < lvl;

    // 8. Heat pause: charging stays inhibited unless the level is to be run down anyway.
    if (next.heatPaused && !dischargeDown) {
        return finish(ChargeStatus::heatProtection(t), false, true, false);
    }

    // 9. Automatic discharge down to the limit; the mode stays normal.
    if (dischargeDown) {
        return finish(ChargeStatus::discharging(limit), false, false, snapshot.lidClosed);
    }

    // 10. A limit below 100 (as set: a stored 150 charges to full).
    if (settings.chargeLimit < 100) {
        if (lvl < limit) {
            const int resume = settings.resumePercent();
            const bool keepHold = next.sailingHold &&
                                  (!next.holdLimit || *next.holdLimit >= limit) &&
                                  lvl >= minimumHoldPercent && resume < lvl;
            if (keepHold) {
                return finish(settings.sailingEnabled ? ChargeStatus::sailing(resume)
                                                      : ChargeStatus::holding(limit),
                              false, true, false);
            }
            next.sailingHold = false;
            next.holdLimit.reset();
            return finish(ChargeStatus::charging(limit), true, true,
                          settings.disableSleepUntilLimit);
        }
        next.sailingHold = true;
        next.holdLimit = limit;
        if (previousStatus && previousStatus->is<ChargeStatus::Charging>()) {
            d.events.push_back(ChargeEvent::limitReached());
        }
        return finish(ChargeStatus::holding(limit), false, true, false);
    }

    // 11. Limit 100.
    return finish(ChargeStatus::charging(100), true, true,
                  settings.disableSleepUntilLimit && !full);
}

}  // namespace tw::core::ChargeController
