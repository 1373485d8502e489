#include "core/charge/ChargeEngine.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/charge/ChargeController.hpp"
#include "platform/log/Log.hpp"
#include "platform/time/Elapsed.hpp"

namespace tw::core {

using platform::async::isCancelled;
using platform::async::sleepFor;
using platform::async::spawn;
using platform::async::Task;

namespace {

// Full re-send of every hardware value at least this often.
constexpr double kFullAssertInterval = 60.0;
constexpr double kHeartbeatInterval = 30.0;
// A stretch of "charging wanted but not charging" longer than this is a stall.
constexpr double kStallSeconds = 1200.0;
// macOS charging this long while we inhibit charging means it overrides the limit.
constexpr double kMacOSOverrideSeconds = 180.0;
constexpr double kSliceSeconds = 1.0;
// A battery that is not charging although the engine allows it may only be starting to: the
// switch counts as found off once the stretch lasts as long as the settle re-ticks do.
constexpr double kNotChargingGraceSeconds = 5.0;
constexpr int kUnplugConfirmationReads = 4;
// The level from which a finished macOS charge counts as macOS's own calibration to full.
constexpr int kMacOSFullPercent = 99;

const platform::log::Logger& engineLog() {
    static const platform::log::Logger logger("app.tidewarden.macos", "engine");
    return logger;
}

void logLine(const std::string& line) {
    engineLog().notice(line);
}

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string valueText(bool value) {
    return value ? "true" : "false";
}
std::string valueText(shared::MagSafeLEDMode mode) {
    return std::string(shared::caseName(mode));
}
std::string valueText(int value) {
    return std::to_string(value);
}

std::optional<BatterySnapshot> readBattery(BatteryReading& reader, std::string& error) {
    try {
        return reader.read();
    } catch (...) {
        error = std::string(ChargeEngine::readErrorPrefix) + describe(std::current_exception());
        return std::nullopt;
    }
}

}  // namespace

ChargeEngine::ChargeEngine(platform::async::Executor& mainActor,
                           std::shared_ptr<BatteryReading> reader,
                           std::shared_ptr<ChargeHardware> hardware, ChargeSettings settings,
                           ControllerState state, Clock clock)
    : hardware(std::move(hardware)),
      makePowerSourceObserver(
          [](platform::async::Executor& executor, PowerSourceObserver::Handler handler) {
              return std::make_unique<PowerSourceObserver>(executor, std::move(handler));
          }),
      mainActor_(mainActor),
      snapshot_(std::nullopt, &objectWillChange_),
      decision_(std::nullopt, &objectWillChange_),
      lastError_(std::nullopt, &objectWillChange_),
      macOSOverrideActive_(false, &objectWillChange_),
      settings_(std::move(settings), &objectWillChange_),
      state_(std::move(state), &objectWillChange_),
      reader_(std::move(reader)),
      clock_(std::move(clock)) {}

ChargeEngine::~ChargeEngine() {
    // The tasks would find the engine gone at their next check anyway; cancelling ends their
    // sleeps now instead of up to 30 s later.
    loopTask_.cancel();
    settleTask_.cancel();
}

void ChargeEngine::setLastError(std::optional<std::string> text) {
    lastError_.set(std::move(text));
}

// MARK: lifecycle and loop

void ChargeEngine::start() {
    if (started_) return;
    started_ = true;
    std::weak_ptr<ChargeEngine> weak = weak_from_this();
    auto& executor = mainActor_;
    powerSourceObserver_ = makePowerSourceObserver(mainActor_, [weak, &executor] {
        if (auto self = weak.lock()) spawn(executor, self->powerSourceChanged());
    });
    startLoop(true);
}

void ChargeEngine::stop() {
    started_ = false;
    loopTask_.cancel();
    loopTask_ = {};
    powerSourceObserver_.reset();
}

void ChargeEngine::setLiveRefresh(bool on) {
    bool previous = std::exchange(liveRefresh_, on);
    if (previous != on && started_) startLoop(true);
}

void ChargeEngine::startLoop(bool tickFirst) {
    if (!started_) return;
    loopTask_.cancel();
    loopTask_ = spawn(mainActor_, runLoop(weak_from_this(), tickFirst));
}

Task<void> ChargeEngine::runLoop(std::weak_ptr<ChargeEngine> engine, bool tickFirst) {
    if (co_await isCancelled() || engine.expired()) co_return;
    if (tickFirst) {
        auto self = engine.lock();
        if (!self) co_return;
        co_await self->tick();
    }
    for (;;) {
        co_await waitForNextTick(engine);
        if (co_await isCancelled()) co_return;
        auto self = engine.lock();
        if (!self) co_return;
        co_await self->tick();
    }
}

Task<void> ChargeEngine::waitForNextTick(std::weak_ptr<ChargeEngine> engine) {
    double interval = loopInterval;
    if (auto self = engine.lock()) {
        if (self->liveRefresh_)
            interval = std::clamp(self->liveInterval, liveLoopInterval, loopInterval);
    } else {
        co_return;
    }
    double elapsed = 0;
    if (co_await isCancelled()) co_return;
    for (;;) {
        bool sliced = false;
        if (auto self = engine.lock()) {
            sliced = self->controlEnabled && self->applied_.adapterDisabled == true;
        } else {
            co_return;
        }
        double pause = sliced ? std::min(interval - elapsed, kSliceSeconds) : interval - elapsed;
        // No reference to the engine is held while sleeping.
        co_await sleepFor(pause);
        if (sliced && !(co_await isCancelled())) {
            auto self = engine.lock();
            if (!self) co_return;
            auto check = self->reader_->connectorCheck();
            const auto& snapshot = self->snapshot_.get();
            if (check && snapshot && check->chargerConnected != snapshot->isPluggedIn) {
                logLine(std::string("cable ") + (check->chargerConnected ? "put back" : "pulled") +
                        " during discharge");
                co_return;
            }
            co_await self->reassertLED(self, check);
        }
        elapsed += pause;
        if (!(elapsed < interval) || co_await isCancelled()) co_return;
    }
}

// MARK: the tick

Task<void> ChargeEngine::tick() {
    return tickBody(shared_from_this());
}

Task<void> ChargeEngine::tickBody(Self) {
    const Date now = clock_();

    std::string readError;
    auto reading = readBattery(*reader_, readError);
    if (!reading) {
        setLastError(readError);
        co_return;
    }
    BatterySnapshot snapshot = std::move(*reading);

    // An "unplugged" reading while we keep the adapter off may be the adapter switch itself
    // settling; confirm it before acting on it.
    bool cableBack = false;
    if (!snapshot.isPluggedIn && applied_.adapterDisabled == true) {
        for (int attempt = 0; attempt < kUnplugConfirmationReads; ++attempt) {
            if (unplugConfirmationDelay > 0)
                co_await sleepFor(static_cast<double>(unplugConfirmationDelay) / 1e9);
            reading = readBattery(*reader_, readError);
            if (!reading) {
                setLastError(readError);
                co_return;
            }
            snapshot = std::move(*reading);
            if (snapshot.isPluggedIn) break;
        }
        cableBack = snapshot.isPluggedIn;
        logLine(std::string("unplugged reading during discharge: ") +
                (cableBack ? "back within 2 s" : "confirmed"));
    }

    const ChargeSettings settings = settings_.get();
    std::optional<ChargeStatus> previousStatus;
    if (decision_.get()) previousStatus = decision_.get()->status;

    auto result = ChargeController::decide(snapshot, settings, state_.get(), previousStatus, now,
                                           adapterSwitchSupported);
    if (watchStall(snapshot, result.decision, result.state, now)) {
        ControllerState ended = result.state;
        ended.mode = ChargeMode::normal();
        result = ChargeController::decide(snapshot, settings, ended, previousStatus, now,
                                          adapterSwitchSupported);
        result.decision.events.push_back(ChargeEvent::chargingStalled());
    }
    const ChargeDecision decision = result.decision;
    const ControllerState newState = result.state;
    // What the views are told the Mac does. The adapter found off that the engine keeps on (a
    // helper that was reset, another program) leaves the battery powering the Mac: calling that a
    // hold or a charge would be untrue until the switch is back.
    ChargeDecision published = decision;
    if (decision.adapterEnabled && applied_.adapterDisabled != true && adapterSwitchedOff(snapshot))
        published.status = ChargeStatus::onBattery();

    const auto& previousSnapshot = snapshot_.get();
    bool plugChanged =
        cableBack || (previousSnapshot && previousSnapshot->isPluggedIn != snapshot.isPluggedIn);
    if (plugChanged) {
        logLine(std::string(snapshot.isPluggedIn ? "plugged in" : "unplugged") + " at " +
                std::to_string(snapshot.percent) + "%");
    }

    snapshot_.set(snapshot);
    decision_.set(published);
    if (newState != state_.get()) {
        state_.set(newState);
        if (onStateChanged) onStateChanged(state_.get());
    }

    const auto& events = decision.events;
    bool calibrationCompleted = std::any_of(
        events.begin(), events.end(),
        [](const ChargeEvent& event) { return event.is<ChargeEvent::CalibrationCompleted>(); });
    if (calibrationCompleted) {
        settings_.modify([&](ChargeSettings& s) { s.lastCalibrationDate = now; });
        if (onSettingsChanged) onSettingsChanged(settings_.get());
    }
    if (!events.empty() && onEvents) onEvents(events);
    if (onSnapshot) onSnapshot(snapshot);

    bool changed = plugChanged;
    if (controlEnabled && hardware) {
        changed = co_await hardwareStep(shared_from_this(), snapshot, settings, decision, newState,
                                        plugChanged);
    }

    watchMacOSOverride(snapshot, decision, settings, now);

    if (changed) scheduleSettleTicks();
}

bool ChargeEngine::watchStall(const BatterySnapshot& snapshot, const ChargeDecision& decision,
                              const ControllerState& newState, Date now) {
    const auto& mode = newState.mode;
    bool wantsFull = mode.is<ChargeMode::TopUp>();
    if (auto phase = mode.calibrationPhase()) {
        wantsFull = phase->is<CalibrationPhase::ChargeToFull>() ||
                    phase->is<CalibrationPhase::RechargeToFull>();
    }
    bool notCharging = snapshot.isPluggedIn && decision.chargingAllowed &&
                       decision.adapterEnabled && !snapshot.isCharging &&
                       !snapshot.isFullyCharged && snapshot.percent < 100;
    if (!wantsFull) notCharging = notCharging && decision.keepAwake;

    if (!notCharging) {
        stallSince_.reset();
        awakeSuppressed_ = false;
        return false;
    }
    // A stretch that would have begun after now began before the clock was set back: it starts
    // again now rather than only once the clock has caught up.
    if (!stallSince_ || *stallSince_ > now) stallSince_ = now;
    if (secondsBetween(*stallSince_, now) > kStallSeconds) {
        stallSince_.reset();
        if (wantsFull) return true;
        awakeSuppressed_ = true;
    }
    return false;
}

// MARK: applying to the hardware

void ChargeEngine::forgetApplied(const std::string& why) {
    logLine("sending everything again: " + why);
    applied_ = {};
    lastFullAssert_.reset();
    lastHeartbeat_.reset();
}

Task<bool> ChargeEngine::hardwareStep(Self, BatterySnapshot snapshot, ChargeSettings settings,
                                      ChargeDecision decision, ControllerState newState,
                                      bool plugChanged) {
    // The step is timed when it runs, not when its tick began: a tick that waited in the unplug
    // confirmation while another tick sent everything would otherwise find that send in its
    // future and take it for a clock set back.
    const Date now = clock_();
    // What the engine believes the hardware holds is only as good as the helper it was sent to
    // and the clock it was timed by. A helper that started again holds nothing of it (and put
    // back what it had changed); a Mac whose clock went back (it started again with an earlier
    // date, or the date was set) gives no measure of how long ago anything was sent. Either way
    // everything goes again, the heartbeat too.
    std::uint64_t generation = hardware->connectionGeneration();
    bool resent = false;
    if ((lastFullAssert_ && now < *lastFullAssert_) || (lastHeartbeat_ && now < *lastHeartbeat_)) {
        forgetApplied("the Mac's clock went back");
        resent = true;
    } else if (appliedGeneration_ && *appliedGeneration_ != generation) {
        forgetApplied("the helper connection is new");
        resent = true;
    }
    appliedGeneration_ = generation;

    const Switches found = switchesFoundOff(snapshot, decision, now);

    const bool forceAll =
        !lastFullAssert_ || hasElapsed(*lastFullAssert_, now, kFullAssertInterval);
    const auto inhibitedBefore = applied_.chargingInhibited;
    const auto adapterBefore = applied_.adapterDisabled;
    const int firmwareLimit = ChargeController::firmwareLimit(newState.mode, settings);

    const bool applied = co_await apply(shared_from_this(), decision, firmwareLimit, forceAll,
                                        found.inhibit, found.adapter);
    if (applied) {
        // A step that began earlier may end after a later one: the newer time stays.
        if (forceAll && !(lastFullAssert_ && now < *lastFullAssert_)) lastFullAssert_ = now;
        if (lastError_.get()) setLastError(std::nullopt);
    }

    const auto adapterAfter = applied_.adapterDisabled;
    const auto inhibitedAfter = applied_.chargingInhibited;
    // A new loop measures its wait afresh, in 1 s slices while the adapter is off.
    if (adapterAfter != adapterBefore) startLoop(false);

    // Values sent again for a new helper, a clock set back or a switch found off are confirmed by
    // settle re-ticks as a change is, so the views soon show what the hardware then does.
    bool changed = plugChanged || resent || found.newly ||
                   (adapterBefore && adapterAfter && *adapterBefore != *adapterAfter) ||
                   (inhibitedBefore && inhibitedAfter && *inhibitedBefore != *inhibitedAfter);

    co_await reassertLED(shared_from_this(), reader_->connectorCheck());

    // Timed again: the sends above may have taken a while, and an interleaved step may have sent
    // a heartbeat meanwhile.
    const Date beatAt = clock_();
    if (!lastHeartbeat_ || hasElapsed(*lastHeartbeat_, beatAt, kHeartbeatInterval)) {
        if (auto target = hardware; target && controlEnabled) {
            bool alive = false;
            try {
                co_await target->heartbeat();
                alive = true;
            } catch (...) {
                // A missed heartbeat is retried by the next tick; the helper's own timeout is
                // three times our interval.
            }
            if (alive && !(lastHeartbeat_ && beatAt < *lastHeartbeat_)) lastHeartbeat_ = beatAt;
        }
    }

    // The connection broke during the step and a new one carried the rest: what went before
    // reached the previous helper, or nobody. Everything goes again at the first settle re-tick.
    if (auto target = hardware) {
        const std::uint64_t after = target->connectionGeneration();
        if (after != generation) {
            forgetApplied("the helper connection is new");
            appliedGeneration_ = after;
            changed = true;
        }
    }
    co_return changed;
}

ChargeEngine::Switches ChargeEngine::switchesFoundOff(const BatterySnapshot& snapshot,
                                                      const ChargeDecision& decision, Date now) {
    Switches found;
    // The battery charging although charging was left inhibited: the switch is not where the
    // engine left it, and the limit would be shown as held while it is not. The switch is sent
    // again. macOS charging past it on purpose (its own calibration) looks the same; the same
    // value sent again changes nothing there, and the override watch still times it.
    const bool chargesAgainstSwitch = snapshot.isPluggedIn && snapshot.isCharging &&
                                      !decision.chargingAllowed && decision.adapterEnabled &&
                                      applied_.chargingInhibited == true;
    // Told once per stretch, and confirmed by settle re-ticks once.
    if (chargesAgainstSwitch && !chargingWhileInhibitedSince_) {
        logLine("charging although inhibited; sending it again");
        found.newly = true;
    }

    // The adapter off although the engine switched it on: the battery drains while the views
    // would say it is held. Sent again on every tick that finds it so.
    found.adapter = decision.adapterEnabled && applied_.adapterDisabled == false &&
                    adapterSwitchedOff(snapshot);
    if (found.adapter && !adapterFoundOff_) {
        logLine("adapter off although enabled; sending it again");
        found.newly = true;
    }
    adapterFoundOff_ = found.adapter;

    // Not charging although the engine allows it, with the adapter on and the battery neither
    // full nor being held by the decision: charging may have been inhibited behind the engine's
    // back. Many other things stop a battery charging for a while (its own management, macOS's
    // limit, the moment after plugging in), so the switch goes again once per stretch, after the
    // stretch has lasted a few seconds.
    const bool notChargingAgainstSwitch =
        snapshot.isPluggedIn && !snapshot.isCharging && !snapshot.isFullyCharged &&
        snapshot.percent < 100 && decision.chargingAllowed && decision.adapterEnabled &&
        applied_.chargingInhibited == false && !adapterSwitchedOff(snapshot);
    if (!notChargingAgainstSwitch) {
        notChargingSince_.reset();
        notChargingResent_ = false;
    } else {
        // A stretch that would have begun after now began before the clock went back.
        if (!notChargingSince_ || *notChargingSince_ > now) notChargingSince_ = now;
        if (!notChargingResent_ &&
            secondsBetween(*notChargingSince_, now) >= kNotChargingGraceSeconds) {
            logLine("not charging although allowed; sending it again");
            notChargingResent_ = true;
            found.inhibit = true;
            found.newly = true;
        }
    }
    found.inhibit = found.inhibit || chargesAgainstSwitch;
    return found;
}

template <class V>
Task<bool> ChargeEngine::send(std::function<Task<void>()> operation,
                              std::optional<V> Applied::*field, V value, const char* subject) {
    // Control withdrawn while the step waited for an earlier answer (the helper was reset on
    // quitting, or for a conflicting application): what is left of the list would undo that
    // reset. It counts as not sent.
    if (!controlEnabled) co_return false;
    std::exception_ptr error;
    try {
        // Called in here: an implementation may refuse before it hands back any task, and that
        // must not cut the step list short.
        co_await operation();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        setLastError(describe(error));
        applied_.*field = std::nullopt;
        co_return false;
    }
    auto previous = std::exchange(applied_.*field, value);
    if (previous != value) logLine(std::string(subject) + " → " + valueText(value));
    co_return true;
}

Task<bool> ChargeEngine::apply(Self, ChargeDecision decision, int firmwareLimit, bool forceAll,
                               bool resendInhibit, bool resendAdapter) {
    auto target = hardware;
    // Nothing to send to counts as nothing failed.
    if (!target) co_return true;
    bool ok = true;

    // The adapter goes on before charging is allowed or inhibited, and off only after that.
    if (decision.adapterEnabled &&
        (forceAll || resendAdapter || applied_.adapterDisabled != false)) {
        ok &= co_await send([&] { return target->setAdapterDisabled(false); },
                            &Applied::adapterDisabled, false, "adapter disabled");
    }
    const bool inhibit = !decision.chargingAllowed;
    if (forceAll || resendInhibit || applied_.chargingInhibited != inhibit) {
        ok &= co_await send([&] { return target->setChargingInhibited(inhibit); },
                            &Applied::chargingInhibited, inhibit, "charging inhibited");
    }
    if (!decision.adapterEnabled && (forceAll || applied_.adapterDisabled != true)) {
        ok &= co_await send([&] { return target->setAdapterDisabled(true); },
                            &Applied::adapterDisabled, true, "adapter disabled");
    }
    const bool sleepWanted = (decision.keepAwake && !awakeSuppressed_) || externalKeepAwake;
    if (forceAll || applied_.sleepDisabled != sleepWanted) {
        ok &= co_await send([&] { return target->setSleepDisabled(sleepWanted); },
                            &Applied::sleepDisabled, sleepWanted, "sleep disabled");
    }
    if (ledSupported && (forceAll || applied_.led != decision.led)) {
        ok &= co_await send([&] { return target->setMagSafeLED(decision.led); }, &Applied::led,
                            decision.led, "MagSafe light");
    }
    if (hardwareLimitSupported && (forceAll || applied_.hardwareLimit != firmwareLimit)) {
        ok &= co_await send([&] { return target->setFirmwareChargeLimit(firmwareLimit); },
                            &Applied::hardwareLimit, firmwareLimit, "firmware limit");
    }
    co_return ok;
}

Task<void> ChargeEngine::reassertLED(Self, std::optional<ConnectorCheck> check) {
    auto target = hardware;
    const auto& snapshot = snapshot_.get();
    const auto& decision = decision_.get();
    if (!ledSupported || !controlEnabled || !target || !snapshot || !snapshot->isPluggedIn ||
        !decision || !check || !check->led) {
        co_return;
    }
    const auto wanted = decision->led;
    const auto expected = shared::rawValue(wanted);
    if (*check->led == expected) co_return;
    logLine("MagSafe light was " + std::to_string(*check->led) + " instead of " +
            std::to_string(expected) + "; putting it back");
    bool done = false;
    try {
        co_await target->setMagSafeLED(wanted);
        done = true;
    } catch (...) {
        // The next tick or slice looks again.
    }
    if (done) applied_.led = wanted;
}

void ChargeEngine::watchMacOSOverride(const BatterySnapshot& snapshot,
                                      const ChargeDecision& decision,
                                      const ChargeSettings& settings, Date now) {
    bool overriding = controlEnabled && applied_.chargingInhibited == true &&
                      snapshot.isPluggedIn && snapshot.isCharging && !decision.chargingAllowed &&
                      decision.adapterEnabled;
    if (overriding) {
        // A stretch that would have begun after now began before the clock was set back: it
        // starts again now; counting it as 180 s long would call a moment's charging an override.
        if (!chargingWhileInhibitedSince_ || *chargingWhileInhibitedSince_ > now)
            chargingWhileInhibitedSince_ = now;
        // Assigned on every such tick, like the tick's other published values.
        if (secondsBetween(*chargingWhileInhibitedSince_, now) >= kMacOSOverrideSeconds)
            macOSOverrideActive_.set(true);
        return;
    }
    chargingWhileInhibitedSince_.reset();
    if (!macOSOverrideActive_.get()) return;
    macOSOverrideActive_.set(false);
    // macOS charged to full on its own (its calibration); bring the level back to the limit when
    // the user asked for that.
    const int limit = settings.effectiveLimit();
    if (snapshot.percent >= kMacOSFullPercent &&
        settings.afterMacOSCalibration == AfterMacOSCalibration::dischargeToLimit &&
        limit < snapshot.percent) {
        state_.modify([&](ControllerState& s) { s.mode = ChargeMode::discharge(limit); });
        if (onStateChanged) onStateChanged(state_.get());
    }
}

void ChargeEngine::scheduleSettleTicks() {
    settleTask_.cancel();
    settleTask_ = spawn(mainActor_, runSettleTicks(weak_from_this(), settleTicks));
}

Task<void> ChargeEngine::runSettleTicks(std::weak_ptr<ChargeEngine> engine,
                                        std::vector<double> ticks) {
    double previous = 0;
    for (double at : ticks) {
        co_await sleepFor(std::max(at - previous, 0.0));
        previous = at;
        if (co_await isCancelled()) co_return;
        auto self = engine.lock();
        if (!self) co_return;
        co_await self->tick();
    }
}

Task<void> ChargeEngine::powerSourceChanged() {
    return powerSourceChangedBody(shared_from_this());
}

Task<void> ChargeEngine::powerSourceChangedBody(Self) {
    auto stateOf = [](const BatterySnapshot& snapshot) {
        return PowerSourceState{snapshot.isPluggedIn, snapshot.isCharging, snapshot.isFullyCharged};
    };
    // Before the first notification, what the engine last read is what was seen.
    if (!lastPowerSource_ && snapshot_.get()) lastPowerSource_ = stateOf(*snapshot_.get());
    co_await tick();
    // The log tells what happened, not what was looked at: a line when the source or what it does
    // differs from what the previous notification found, none for a new level.
    if (const auto& snapshot = snapshot_.get()) {
        const PowerSourceState now = stateOf(*snapshot);
        if (now != lastPowerSource_) logLine("macOS power source changed");
        lastPowerSource_ = now;
    }
    scheduleSettleTicks();
}

// MARK: commands

Task<void> ChargeEngine::setMode(Self, ChargeMode mode) {
    state_.modify([&](ControllerState& s) { s.mode = std::move(mode); });
    if (onStateChanged) onStateChanged(state_.get());
    co_await tick();
}

Task<void> ChargeEngine::updateSettings(SettingsEdit change) {
    return updateSettingsBody(shared_from_this(), std::move(change));
}

Task<void> ChargeEngine::updateSettingsBody(Self, SettingsEdit change) {
    ChargeSettings next = settings_.get();
    if (change) change(next);
    if (settings_.get().calibrationSchedule == CalibrationSchedule::off &&
        next.calibrationSchedule != CalibrationSchedule::off) {
        // A schedule that has just been turned on starts counting now, not from the distant past.
        next.lastCalibrationAttempt = clock_();
    }
    if (next == settings_.get()) co_return;
    settings_.set(next);
    if (onSettingsChanged) onSettingsChanged(next);
    co_await tick();
}

Task<void> ChargeEngine::writeChargeLimit(Self self, int limit) {
    const int clamped = ChargeSettings::clampedLimit(limit);
    co_await updateSettingsBody(std::move(self),
                                [clamped](ChargeSettings& s) { s.chargeLimit = clamped; });
}

Task<void> ChargeEngine::setChargeLimit(int limit) {
    return writeChargeLimit(shared_from_this(), limit);
}

Task<void> ChargeEngine::pauseCharging() {
    return pauseChargingBody(shared_from_this());
}

Task<void> ChargeEngine::pauseChargingBody(Self self) {
    // Without a reading there is no level to hold at.
    if (!snapshot_.get()) co_return;
    co_await writeChargeLimit(std::move(self), snapshot_.get()->percent);
}

Task<void> ChargeEngine::startTopUp() {
    return setMode(shared_from_this(), ChargeMode::topUp());
}

Task<void> ChargeEngine::startDischarge(int target) {
    return startDischargeBody(shared_from_this(), target);
}

Task<void> ChargeEngine::startDischargeBody(Self self, int target) {
    // A Mac whose charger cannot be switched off cannot discharge while plugged in.
    if (!adapterSwitchSupported) co_return;
    co_await setMode(std::move(self), ChargeMode::discharge(ChargeSettings::clampedLimit(target)));
}

Task<void> ChargeEngine::startCalibration() {
    return startCalibrationBody(shared_from_this());
}

Task<void> ChargeEngine::startCalibrationBody(Self self) {
    if (!adapterSwitchSupported) co_return;
    // The attempt is saved before the mode changes.
    settings_.modify([&](ChargeSettings& s) { s.lastCalibrationAttempt = clock_(); });
    if (onSettingsChanged) onSettingsChanged(settings_.get());
    co_await setMode(std::move(self), ChargeMode::calibration(CalibrationPhase::chargeToFull()));
}

Task<void> ChargeEngine::stopSpecialMode() {
    return setMode(shared_from_this(), ChargeMode::normal());
}

Task<void> ChargeEngine::prepareForSleep() {
    return prepareForSleepBody(shared_from_this());
}

Task<void> ChargeEngine::prepareForSleepBody(Self) {
    auto target = hardware;
    if (!settings_.get().stopChargingWhenSleeping || !controlEnabled || !target ||
        state_.get().mode.is<ChargeMode::Calibration>()) {
        co_return;
    }
    bool done = false;
    try {
        co_await target->setChargingInhibited(true);
        done = true;
    } catch (...) {
        // The Mac goes to sleep either way; the wake handling re-sends everything.
    }
    if (done) applied_.chargingInhibited = true;
}

Task<void> ChargeEngine::reassertAfterWake() {
    return reassertAfterWakeBody(shared_from_this());
}

Task<void> ChargeEngine::reassertAfterWakeBody(Self) {
    // Sleep may have reset what the helper or the SMC held; send everything again.
    lastFullAssert_.reset();
    co_await tick();
}

bool ChargeEngine::isCalibrationDue(Date now) const {
    const auto& snapshot = snapshot_.get();
    if (!adapterSwitchSupported || !snapshot || !snapshot->isPluggedIn) return false;
    const auto& settings = settings_.get();
    double interval = 0;
    switch (settings.calibrationSchedule) {
        case CalibrationSchedule::off:
            return false;
        case CalibrationSchedule::monthly:
            interval = 2592000.0;
            break;
        case CalibrationSchedule::biweekly:
            interval = 1209600.0;
            break;
    }
    std::optional<Date> last = settings.lastCalibrationDate;
    if (settings.lastCalibrationAttempt && (!last || *settings.lastCalibrationAttempt > *last)) {
        last = settings.lastCalibrationAttempt;
    }
    if (!last) return true;
    // A step back of the clock must not start a calibration that has just run; one further back
    // than the interval is not waited out.
    return hasElapsedOrWentFarBack(*last, now, interval);
}

}  // namespace tw::core
