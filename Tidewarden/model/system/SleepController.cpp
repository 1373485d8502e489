/*
 * Keeps one or two idle-sleep assertions for as long as a period runs and mirrors that state in
 * `isActive` and `activeUntil`. Starting a period replaces the one before it; the timer and the
 * battery rules both end one through `deactivate`. An assertion id of 0 means none is held, so
 * releasing again does nothing. Listeners hear of a change only after the ids, the timer and the
 * published values agree.
 */
#include "Tidewarden/model/system/SleepController.hpp"

#include "platform/log/Log.hpp"

namespace tw::model {

namespace {

using platform::desktop::AssertionType;

const platform::log::Logger& sleepLogger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "sleep");
    return logger;
}

}  // namespace

SleepController::SleepController(platform::async::Executor& executor,
                                 platform::desktop::PowerAssertions& assertions)
    : executor_(executor),
      assertions_(assertions),
      self_(std::make_shared<SleepController*>(this)) {}

SleepController::~SleepController() {
    // Destruction gives back the assertions but leaves `isActive` and `onChange` alone, so no
    // listener is called from a controller that is going away.
    expiryTimer_.cancel();
    releaseAssertions();
}

std::optional<std::string> SleepController::activate(double seconds, bool untilStopped,
                                                     bool allowDisplaySleep) {
    // Take the new system assertion before giving up the old ones: if the system refuses, a
    // period already running keeps the Mac awake as before, and the user learns why instead of
    // seeing "awake" while the Mac is free to sleep.
    auto system = assertions_.create(AssertionType::preventUserIdleSystemSleep, assertionName);
    if (!system.ok()) {
        sleepLogger().error("keep awake refused: " + system.error);
        return "Tidewarden couldn't keep your Mac awake. " + system.error;
    }
    // The old ids must be released before they are overwritten below, or their assertions would
    // stay held with nothing left to release them by.
    releaseAssertions();
    systemAssertion_ = system.id;
    if (!allowDisplaySleep) {
        // The Mac stays awake without it; the screens may just dim as usual.
        auto display =
            assertions_.create(AssertionType::preventUserIdleDisplaySleep, assertionName);
        if (display.ok()) {
            displayAssertion_ = display.id;
        } else {
            sleepLogger().error("keep screens on refused: " + display.error);
        }
    }

    isActive.set(true);
    activeUntil.set(untilStopped ? std::nullopt
                                 : std::optional<Date>(addSeconds(executor_.now(), seconds)));

    // The earlier period's timer would otherwise end the new one early: an hour started 50 minutes
    // into another hour would stop after 10 minutes.
    expiryTimer_.cancel();
    expiryTimer_ = {};
    if (!untilStopped) {
        expiryTimer_ = executor_.postAfter(seconds, [weak = std::weak_ptr(self_)] {
            if (auto self = weak.lock()) (*self)->deactivate();
        });
    }
    if (onChange) onChange();
    return std::nullopt;
}

void SleepController::deactivate() {
    if (!isActive.get()) return;
    releaseAssertions();
    expiryTimer_.cancel();
    expiryTimer_ = {};
    isActive.set(false);
    activeUntil.set(std::nullopt);
    if (onChange) onChange();
}

void SleepController::checkBatteryRules(const core::BatterySnapshot& snapshot,
                                        const AppPreferences& preferences) {
    // The rules look at the present state, not at the moment of unplugging, so any snapshot on
    // battery can end a period. The unplug rule comes first and ignores the charge. With a level
    // of 20 chosen, 20 % ends the period and 21 % does not.
    if (!isActive.get() || snapshot.isPluggedIn) return;
    if (preferences.reenableSleepOnUnplug) {
        deactivate();
    } else if (preferences.reenableSleepAtPercent >= 1 &&
               snapshot.percent <= preferences.reenableSleepAtPercent) {
        deactivate();
    }
}

void SleepController::releaseAssertions() {
    if (systemAssertion_ != 0) assertions_.release(systemAssertion_);
    if (displayAssertion_ != 0) assertions_.release(displayAssertion_);
    systemAssertion_ = 0;
    displayAssertion_ = 0;
}

}  // namespace tw::model
