#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/battery/BatteryReading.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeHardware.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "core/charge/PowerSourceObserver.hpp"
#include "platform/async/Task.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"
#include "shared/MagSafeLEDMode.hpp"

namespace tw::core {

// The long-lived object that keeps the battery where the settings want it. It ticks in its own
// loop, on power-source changes, after commands and as settle re-ticks; each tick reads the
// battery, decides, publishes and drives the charge hardware. It lives on the main actor (its
// executor) and persists nothing: its owner saves settings and state from the callbacks.
//
// Ticks may interleave: a tick suspends while it waits for a re-read or for the hardware, and
// another may run meanwhile. There is deliberately no lock and no in-progress flag; every stretch
// between suspensions runs on the main actor, and each hardware result is recorded as soon as it
// arrives, so an interleaved tick only sends what is still missing.
//
// Create it with std::make_shared: its tasks and its observer refer to it weakly, so releasing the
// engine ends its loop and makes it ignore later notifications.
class ChargeEngine : public std::enable_shared_from_this<ChargeEngine> {
  public:
    using Clock = std::function<Date()>;
    // A change of the settings, made to the settings as they are when it is applied: a change the
    // engine made meanwhile (a calibration's date) is kept.
    using SettingsEdit = std::function<void(ChargeSettings&)>;

    // What was last sent to the hardware successfully. Unset: never sent since creation, or the
    // last send failed.
    struct Applied {
        std::optional<bool> chargingInhibited;
        std::optional<bool> adapterDisabled;
        std::optional<shared::MagSafeLEDMode> led;
        std::optional<bool> sleepDisabled;
        std::optional<int> hardwareLimit;

        bool operator==(const Applied&) const = default;
    };

    using ObserverFactory = std::function<std::unique_ptr<PowerSourceObserver>(
        platform::async::Executor& mainActor, PowerSourceObserver::Handler handler)>;

    ChargeEngine(platform::async::Executor& mainActor, std::shared_ptr<BatteryReading> reader,
                 std::shared_ptr<ChargeHardware> hardware, ChargeSettings settings,
                 ControllerState state, Clock clock);
    ~ChargeEngine();
    ChargeEngine(const ChargeEngine&) = delete;
    ChargeEngine& operator=(const ChargeEngine&) = delete;

    // Published properties: observers hear of every assignment before the value is stored.
    const platform::observe::Published<std::optional<BatterySnapshot>>& snapshot() const {
        return snapshot_;
    }
    const platform::observe::Published<std::optional<ChargeDecision>>& decision() const {
        return decision_;
    }
    const platform::observe::Published<std::optional<std::string>>& lastError() const {
        return lastError_;
    }
    const platform::observe::Published<bool>& macOSOverrideActive() const {
        return macOSOverrideActive_;
    }
    const platform::observe::Published<ChargeSettings>& settings() const { return settings_; }
    const platform::observe::Published<ControllerState>& state() const { return state_; }
    // Told before any published property changes.
    const platform::observe::Signal<>& objectWillChange() const { return objectWillChange_; }

    // The settings the engine decides with (always `settings`).
    const ChargeSettings& effectiveSettings() const { return settings_.get(); }

    // Configuration, set by the application model and the live monitor; setting them has no side
    // effect (except liveRefresh).
    bool controlEnabled = false;
    bool externalKeepAwake = false;
    bool ledSupported = true;
    bool hardwareLimitSupported = false;
    bool adapterSwitchSupported = true;
    std::shared_ptr<ChargeHardware> hardware;
    std::uint64_t unplugConfirmationDelay =
        500'000'000;                                 // nanoseconds before each confirming re-read
    std::vector<double> settleTicks{1.0, 2.5, 5.0};  // seconds after a change
    // Seconds between the loop's ticks, which the decisions need, and between its ticks while
    // live refresh is on at the Mac's real speed.
    static constexpr double loopInterval = 30.0;
    // How `lastError` begins when a tick could not read the battery.
    static constexpr std::string_view readErrorPrefix = "Could not read the battery: ";
    static constexpr double liveLoopInterval = 1.0;
    // Seconds between loop ticks while live refresh is on. Those ticks only give the views a
    // fresh reading: when the Mac's clock runs faster than a person watches, the model makes them
    // rarer. Taken within `liveLoopInterval` and `loopInterval`.
    double liveInterval = liveLoopInterval;

    bool liveRefresh() const { return liveRefresh_; }
    // Restarts the loop with an immediate tick when the value changes while started.
    void setLiveRefresh(bool on);

    // Callbacks, called synchronously on the main actor.
    std::function<void(const std::vector<ChargeEvent>&)> onEvents;
    std::function<void(const ChargeSettings&)> onSettingsChanged;
    std::function<void(const ControllerState&)> onStateChanged;
    std::function<void(const BatterySnapshot&)> onSnapshot;

    // How `start` makes its power-source observer; by default over the system's stand-ins.
    ObserverFactory makePowerSourceObserver;

    // Lifecycle.
    void start();
    void stop();
    bool isStarted() const { return started_; }

    // One pass of reading, deciding, publishing and applying.
    platform::async::Task<void> tick();
    // A power-source notification: one tick, then settle re-ticks.
    platform::async::Task<void> powerSourceChanged();

    // Commands. All but isCalibrationDue complete after the tick they start (when they tick).
    platform::async::Task<void> setChargeLimit(int limit);
    platform::async::Task<void> pauseCharging();
    platform::async::Task<void> startTopUp();
    platform::async::Task<void> startDischarge(int target);
    platform::async::Task<void> startCalibration();
    platform::async::Task<void> stopSpecialMode();
    platform::async::Task<void> updateSettings(SettingsEdit change);
    platform::async::Task<void> prepareForSleep();
    platform::async::Task<void> reassertAfterWake();
    bool isCalibrationDue(Date now) const;

    // Replaces any pending settle re-ticks by a new series.
    void scheduleSettleTicks();

    // Internal state, readable for diagnostics and tests.
    const Applied& applied() const { return applied_; }
    std::optional<Date> lastFullAssert() const { return lastFullAssert_; }
    std::optional<Date> lastHeartbeat() const { return lastHeartbeat_; }
    std::optional<Date> chargingWhileInhibitedSince() const { return chargingWhileInhibitedSince_; }
    std::optional<Date> stallSince() const { return stallSince_; }
    bool awakeSuppressed() const { return awakeSuppressed_; }
    const platform::async::TaskHandle& loopTask() const { return loopTask_; }
    const platform::async::TaskHandle& settleTask() const { return settleTask_; }
    const PowerSourceObserver* powerSourceObserver() const { return powerSourceObserver_.get(); }

  private:
    using Self = std::shared_ptr<ChargeEngine>;

    // Each coroutine body takes a strong reference to the engine so that a command or tick that
    // someone started keeps the engine alive until it ends.
    platform::async::Task<void> tickBody(Self keepAlive);
    platform::async::Task<bool> hardwareStep(Self keepAlive, BatterySnapshot snapshot,
                                             ChargeSettings settings, ChargeDecision decision,
                                             ControllerState newState, bool plugChanged);
    // Switches the snapshot shows elsewhere than the engine left them, to be sent again.
    struct Switches {
        bool inhibit = false;
        bool adapter = false;
        // A stretch of it began at this step (a line was logged).
        bool newly = false;
    };
    Switches switchesFoundOff(const BatterySnapshot& snapshot, const ChargeDecision& decision,
                              Date now);
    // Sends what differs from the applied values (everything when forceAll, the charging switch
    // when resendInhibit, the adapter's when resendAdapter); true when every send went through.
    platform::async::Task<bool> apply(Self keepAlive, ChargeDecision decision, int firmwareLimit,
                                      bool forceAll, bool resendInhibit, bool resendAdapter);
    template <class V>
    platform::async::Task<bool> send(std::function<platform::async::Task<void>()> operation,
                                     std::optional<V> Applied::*field, V value,
                                     const char* subject);
    platform::async::Task<void> reassertLED(Self keepAlive, std::optional<ConnectorCheck> check);
    platform::async::Task<void> setMode(Self keepAlive, ChargeMode mode);
    platform::async::Task<void> writeChargeLimit(Self keepAlive, int limit);
    platform::async::Task<void> updateSettingsBody(Self keepAlive, SettingsEdit change);
    platform::async::Task<void> prepareForSleepBody(Self keepAlive);
    platform::async::Task<void> powerSourceChangedBody(Self keepAlive);
    platform::async::Task<void> startCalibrationBody(Self keepAlive);
    platform::async::Task<void> pauseChargingBody(Self keepAlive);
    platform::async::Task<void> startDischargeBody(Self keepAlive, int target);
    platform::async::Task<void> reassertAfterWakeBody(Self keepAlive);

    static platform::async::Task<void> runLoop(std::weak_ptr<ChargeEngine> engine, bool tickFirst);
    static platform::async::Task<void> waitForNextTick(std::weak_ptr<ChargeEngine> engine);
    static platform::async::Task<void> runSettleTicks(std::weak_ptr<ChargeEngine> engine,
                                                      std::vector<double> ticks);

    void startLoop(bool tickFirst);
    bool watchStall(const BatterySnapshot& snapshot, const ChargeDecision& decision,
                    const ControllerState& newState, Date now);
    void watchMacOSOverride(const BatterySnapshot& snapshot, const ChargeDecision& decision,
                            const ChargeSettings& settings, Date now);
    void setLastError(std::optional<std::string> text);
    // Drops everything the engine believes the hardware holds, so that the next hardware step
    // sends every value and a heartbeat again.
    void forgetApplied(const std::string& why);

    platform::async::Executor& mainActor_;
    platform::observe::Signal<> objectWillChange_;
    platform::observe::Published<std::optional<BatterySnapshot>> snapshot_;
    platform::observe::Published<std::optional<ChargeDecision>> decision_;
    platform::observe::Published<std::optional<std::string>> lastError_;
    platform::observe::Published<bool> macOSOverrideActive_;
    platform::observe::Published<ChargeSettings> settings_;
    platform::observe::Published<ControllerState> state_;
    bool liveRefresh_ = false;
    platform::async::TaskHandle settleTask_;
    std::shared_ptr<BatteryReading> reader_;
    Clock clock_;
    Applied applied_;
    std::optional<Date> lastFullAssert_;
    std::optional<Date> lastHeartbeat_;
    // The hardware's connection generation that `applied_` was sent over.
    std::optional<std::uint64_t> appliedGeneration_;
    std::optional<Date> chargingWhileInhibitedSince_;
    std::optional<Date> stallSince_;
    bool awakeSuppressed_ = false;
    // The snapshot showed the adapter off that the engine keeps on, at the last step.
    bool adapterFoundOff_ = false;
    // Start of the current stretch of not charging although allowed, and whether the switch went
    // again in it.
    std::optional<Date> notChargingSince_;
    bool notChargingResent_ = false;
    // What the power source was doing after the last notification of a change: macOS notifies
    // of every new level as well, and only a change of this is worth a line in the log.
    struct PowerSourceState {
        bool pluggedIn = false;
        bool charging = false;
        bool fullyCharged = false;
        bool operator==(const PowerSourceState&) const = default;
    };
    std::optional<PowerSourceState> lastPowerSource_;
    platform::async::TaskHandle loopTask_;
    bool started_ = false;
    std::unique_ptr<PowerSourceObserver> powerSourceObserver_;
};

}  // namespace tw::core
