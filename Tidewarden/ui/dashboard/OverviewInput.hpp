#pragma once

// The values the overview's rows draw, read from the model in one go, and the model's actions
// its controls call. The rows take these instead of the model itself, so they render the same
// from a live model, from a test's fakes and from the screenshot program's made-up readings.

#include <functional>
#include <optional>
#include <string>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "platform/time/Date.hpp"

namespace tw::model {
class AppModel;
}

namespace tw::dashboard {

struct OverviewInput {
    std::optional<core::BatterySnapshot> snapshot;
    std::optional<core::ChargeDecision> decision;
    core::ChargeSettings settings;   // as the user set them
    core::ChargeSettings effective;  // what the engine decides with
    core::ChargeMode mode;
    bool canDischargePluggedIn = true;
    bool hasMagSafe = false;
    model::HealthSource healthSource = model::HealthSource::macOS;
    // The model's health text of the reading; none without a reading.
    std::optional<std::string> healthText;
    // The main actor's clock, for the calibration hold's countdown.
    Date now{};

    std::optional<core::ChargeStatus> status() const {
        if (!decision) return std::nullopt;
        return decision->status;
    }
};

OverviewInput overviewInput(model::AppModel& model);

// Whether two inputs agree on what a person changes or the controller decides: the kind of
// status and whether the engine keeps the adapter on, the mode, the settings, what the Mac can
// do, where the health figure comes from, and whether there is a reading and it is plugged in.
// The readings' figures may differ: they are drawn at a person's pace, the rest at once.
bool sameStatus(const OverviewInput& a, const OverviewInput& b);
// `input` with the reading, its health text and the clock of `shown`, unless the two disagree on
// whether there is a reading and it is plugged in: a status drawn at once leaves the figures to
// their pace.
OverviewInput withFiguresOf(OverviewInput input, const OverviewInput& shown);

// What the overview's controls ask of the model. Each starts its work on the model's main actor
// with copied values and returns at once; the outcome comes back through the published state.
struct OverviewActions {
    std::function<void()> startTopUp;
    std::function<void()> discharge;
    std::function<void()> pauseCharging;
    std::function<void()> stopSpecialMode;
    std::function<void()> startCalibration;
    std::function<void(int limit)> applyChargeLimit;
    // Applied to the settings as they are when the task runs.
    std::function<void(core::ChargeEngine::SettingsEdit edit)> updateSettings;
};

OverviewActions overviewActions(model::AppModel& model);

}  // namespace tw::dashboard
