/*
 * Carries out charge commands by passing them to the engine, in two ways. The plain commands hand
 * back a task that awaits the engine, so errors and completion reach whoever awaits it. Discharge
 * and calibration first check for a refusal, which goes to the action error, and otherwise start a
 * guarded main-actor task that nobody awaits. Changed settings are stored first, then a guarded
 * task brings the helper in line with them.
 */
#include "Tidewarden/model/charging/ChargeActions.hpp"

#include <exception>
#include <utility>

#include "Tidewarden/model/prefs/PreferenceKeys.hpp"

namespace tw::model {

namespace async = platform::async;

// The shared pointer owns only a cell holding this address, not the object, so a task that locks
// it does not prolong this object's life.
ChargeActions::ChargeActions(Dependencies dependencies)
    : deps_(std::move(dependencies)), self_(std::make_shared<ChargeActions*>(this)) {}

ChargeActions::~ChargeActions() {
    // Whatever still holds the weak reference sees this gone from here on.
    self_.reset();
}

async::Task<void> ChargeActions::updateSettings(core::ChargeEngine::SettingsEdit edit) {
    auto pending = deps_.engine.updateSettings(std::move(edit));
    co_await pending;
}

async::Task<void> ChargeActions::applyChargeLimit(int limit) {
    co_await deps_.engine.setChargeLimit(limit);
}

async::Task<void> ChargeActions::pauseCharging() {
    co_await deps_.engine.pauseCharging();
}

async::Task<void> ChargeActions::startTopUp() {
    co_await deps_.engine.startTopUp();
}

async::Task<void> ChargeActions::stopSpecialMode() {
    co_await deps_.engine.stopSpecialMode();
}

// The missing charger switch is checked first, so such a Mac gets that text even when unplugged.
// With no snapshot yet, the adapter counts as absent.
std::optional<std::string> ChargeActions::refusal(std::string_view needsAdapterText) const {
    if (!deps_.canDischargePluggedIn.get()) return std::string(cannotDischargeText);
    const auto& snapshot = deps_.engine.snapshot().get();
    if (!snapshot || !snapshot->isPluggedIn) return std::string(needsAdapterText);
    return std::nullopt;
}

void ChargeActions::startDischarge(std::optional<int> target) {
    if (auto refused = refusal(dischargeNeedsAdapterText)) {
        deps_.actionError.set(std::move(refused));
        return;
    }
    // Captures the target by value, since the body can run after this call has returned.
    launch([target](ChargeActions& a) {
        // Without a target, down to the limit as it is when the task runs.
        int to = target.value_or(a.deps_.engine.settings().get().effectiveLimit());
        // With a limit of 80, no target gives 80, while a target of 60 stays 60.
        return a.deps_.engine.startDischarge(to);
    });
}

void ChargeActions::startCalibration() {
    if (auto refused = refusal(calibrationNeedsAdapterText)) {
        deps_.actionError.set(std::move(refused));
        return;
    }
    launch([](ChargeActions& a) { return a.deps_.engine.startCalibration(); });
}

async::Task<void> ChargeActions::startDueCalibration() {
    // Both conditions are read when the task runs. If either fails it ends quietly, with no action
    // error, unlike the user's command.
    if (deps_.engine.isCalibrationDue(deps_.mainActor.now()) &&
        deps_.engine.state().get().mode.is<core::ChargeMode::Normal>()) {
        co_await deps_.engine.startCalibration();
    }
}

void ChargeActions::saveChargeSettings(const core::ChargeSettings& settings) {
    // Saving comes first and does not depend on the helper, so the settings are stored even when
    // the helper cannot be reached.
    deps_.store.save(settings, PreferenceKey::chargeSettings);
    launch([](ChargeActions& a) { return a.syncKeepLimitOnDisconnect(); });
}

async::Task<void> ChargeActions::syncKeepLimitOnDisconnect() {
    if (!deps_.controlAvailable()) co_return;
    try {
        // Reads the engine's settings at this moment rather than those just saved, so a delayed
        // task sends the newest value.
        co_await deps_.helper->setKeepLimitOnDisconnect(
            deps_.engine.settings().get().keepLimitWhenClosed);
    } catch (const std::exception&) {
        // Sent again at the next settings change or when control comes back.
    }
}

void ChargeActions::saveControllerState(const core::ControllerState& state) {
    deps_.store.save(state, PreferenceKey::controllerState);
}

void ChargeActions::launch(Body body) {
    async::spawn(deps_.mainActor, runGuarded(self_, std::move(body)));
}

// Both parameters are taken by value, so the coroutine keeps the body and its captures until the
// awaited task ends.
async::Task<void> ChargeActions::runGuarded(Weak weak, Body body) {
    ChargeActions* actions = nullptr;
    if (auto self = weak.lock()) actions = *self;
    // Hold no reference across the wait: this may go while the task waits.
    if (!actions) co_return;
    co_await body(*actions);
}

}  // namespace tw::model
