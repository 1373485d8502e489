/*
 * Copies what the overview draws out of the model into one plain value, and wraps the model's
 * charge actions as functions the controls can call. sameStatus and withFiguresOf work on such
 * values together: the first tells whether anything but the figures changed, the second builds an
 * input with the new status and the figures already shown. The actions hand asynchronous work to
 * launch, which spawns it on the main actor, and call the plain ones directly.
 */
#include "Tidewarden/ui/dashboard/OverviewInput.hpp"

#include <memory>
#include <utility>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/HealthText.hpp"
#include "platform/async/Task.hpp"

namespace tw::dashboard {

OverviewInput overviewInput(model::AppModel& model) {
    core::ChargeEngine& engine = model.engine();
    OverviewInput input;
    input.snapshot = model.shownSnapshot();
    input.decision = model.shownDecision();
    input.settings = engine.settings().get();
    input.effective = engine.effectiveSettings();
    input.mode = engine.state().get().mode;
    input.canDischargePluggedIn = model.canDischargePluggedIn.get();
    input.hasMagSafe = model.hasMagSafe.get();
    input.healthSource = model.preferences.get().healthSource;
    // Without a reading the text stays empty, which healthRows shows as a dash.
    if (input.snapshot)
        input.healthText =
            present::healthText(*input.snapshot, model.preferences.get().healthSource);
    input.now = model.mainActor().now();
    return input;
}

namespace {

// Three answers: plugged in, not plugged in, or empty for no reading. Comparing them also catches
// a reading that appears or goes away.
std::optional<bool> plugged(const OverviewInput& input) {
    return input.snapshot ? std::optional(input.snapshot->isPluggedIn) : std::nullopt;
}

}  // namespace

bool sameStatus(const OverviewInput& a, const OverviewInput& b) {
    const auto decided = [](const OverviewInput& in) {
        // Only the kind of status is compared, by its index; values carried inside it are ignored.
        // Two inputs without a decision count as equal.
        return in.decision ? std::optional(std::pair(in.decision->status.index(),
                                                     in.decision->adapterEnabled))
                           : std::nullopt;
    };
    return decided(a) == decided(b) && a.mode == b.mode && a.settings == b.settings &&
           a.effective == b.effective && a.canDischargePluggedIn == b.canDischargePluggedIn &&
           a.hasMagSafe == b.hasMagSafe && a.healthSource == b.healthSource &&
           plugged(a) == plugged(b);
}

OverviewInput withFiguresOf(OverviewInput input, const OverviewInput& shown) {
    // Keeping old figures here would put, for example, an unplugged reading beside a plugged-in
    // status, so the new input is returned whole.
    if (plugged(input) != plugged(shown)) return input;
    input.snapshot = shown.snapshot;
    input.healthText = shown.healthText;
    // The clock goes with the reading, so a countdown doesn't move ahead of the other figures.
    input.now = shown.now;
    return input;
}

namespace {

// Runs one of the model's asynchronous actions on its main actor. The task is neither kept nor
// cancelled: it finishes even when the page that started it is gone, and a model that is gone
// first (the program quitting) cancels it with its executor.
template <class Start>
void launch(model::AppModel& model, Start start) {
    platform::async::spawn(model.mainActor(), start(model));
}

}  // namespace

OverviewActions overviewActions(model::AppModel& model) {
    // The functions keep this pointer, so the model must outlive them.
    model::AppModel* m = &model;
    OverviewActions actions;
    actions.startTopUp = [m] {
        launch(*m, [](model::AppModel& x) { return x.chargeActions().startTopUp(); });
    };
    actions.discharge = [m] { m->chargeActions().startDischarge(std::nullopt); };
    actions.pauseCharging = [m] {
        launch(*m, [](model::AppModel& x) { return x.chargeActions().pauseCharging(); });
    };
    actions.stopSpecialMode = [m] {
        launch(*m, [](model::AppModel& x) { return x.chargeActions().stopSpecialMode(); });
    };
    actions.startCalibration = [m] { m->chargeActions().startCalibration(); };
    // The limit is captured by value, because the caller's argument is gone once this function
    // returns.
    actions.applyChargeLimit = [m](int limit) {
        launch(*m,
               [limit](model::AppModel& x) { return x.chargeActions().applyChargeLimit(limit); });
    };
    actions.updateSettings = [m](core::ChargeEngine::SettingsEdit edit) {
        launch(*m, [edit](model::AppModel& x) { return x.chargeActions().updateSettings(edit); });
    };
    return actions;
}

}  // namespace tw::dashboard
