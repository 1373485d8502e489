#pragma once

// The user's charge commands (the limit, the settings, pausing, topping up, discharging,
// calibrating and stopping a special mode), the calibration the refresh starts when it is due,
// and what the model does with the engine's changed settings and state: it saves them and tells a
// controlling helper whether to keep the limit once the application is gone. A refused command is
// told through the model's action error only; none throws.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Tidewarden/model/helper/HelperControl.hpp"
#include "Tidewarden/model/prefs/Store.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "platform/async/Executor.hpp"
#include "platform/async/Task.hpp"
#include "platform/observe/Published.hpp"

namespace tw::model {

class ChargeActions {
  public:
    // What the commands run on, act on and report to. Every reference must outlive this.
    struct Dependencies {
        // Where the discharge, the calibration and the keep-limit request run.
        platform::async::Executor& mainActor;
        core::ChargeEngine& engine;
        std::shared_ptr<HelperControl> helper;
        Store& store;
        // Whether this Mac can switch its charger off while plugged in (the model detects it).
        const platform::observe::Published<bool>& canDischargePluggedIn;
        platform::observe::Published<std::optional<std::string>>& actionError;
        // The helper runs and no other charge limiter does.
        std::function<bool()> controlAvailable;
    };

    // The texts of refused commands.
    static constexpr std::string_view cannotDischargeText =
        "This Mac can't switch off its charger, so it can't discharge or calibrate while plugged "
        "in. Unplug it to run on the battery.";
    static constexpr std::string_view dischargeNeedsAdapterText =
        "Discharge needs the power adapter connected.";
    static constexpr std::string_view calibrationNeedsAdapterText =
        "Calibration needs the power adapter connected.";

    explicit ChargeActions(Dependencies dependencies);
    ~ChargeActions();
    ChargeActions(const ChargeActions&) = delete;
    ChargeActions& operator=(const ChargeActions&) = delete;

    // User actions.
    // Edits the settings as they are when the task runs, never a copy taken earlier: a change the
    // engine made in between (a calibration's date) survives.
    platform::async::Task<void> updateSettings(core::ChargeEngine::SettingsEdit edit);
    platform::async::Task<void> applyChargeLimit(int limit);
    platform::async::Task<void> pauseCharging();
    platform::async::Task<void> startTopUp();
    platform::async::Task<void> stopSpecialMode();
    // Down to `target`, or without one to the limit as it is when the discharge starts. Refused
    // on a Mac that cannot switch its charger off and without the adapter connected.
    void startDischarge(std::optional<int> target);
    // Refused as a discharge is.
    void startCalibration();

    // Starts the scheduled calibration when it is due and nothing else special runs.
    platform::async::Task<void> startDueCalibration();

    // Engine callbacks.
    void saveChargeSettings(const core::ChargeSettings& settings);
    // Tells a controlling helper whether to keep the limit once the application is gone; a
    // failure waits for the next settings change or for control to come back.
    platform::async::Task<void> syncKeepLimitOnDisconnect();
    void saveControllerState(const core::ControllerState& state);

  private:
    using Weak = std::weak_ptr<ChargeActions*>;
    using Body = std::function<platform::async::Task<void>(ChargeActions&)>;

    // Starts `body` in a main-actor task of its own, unless this is gone by then.
    void launch(Body body);
    static platform::async::Task<void> runGuarded(Weak weak, Body body);
    // The refusal of a discharge or calibration, or none.
    std::optional<std::string> refusal(std::string_view needsAdapterText) const;

    Dependencies deps_;
    // Tasks hold this weakly, so nothing runs for an object that is gone.
    std::shared_ptr<ChargeActions*> self_;
};

}  // namespace tw::model
