#pragma once

// Keeping the Mac awake on the user's request ("Sleep Control"), for a number of minutes or until
// stopped, with the system's idle-sleep assertions. A timed period ends by itself on the
// executor's clock; the battery rules end any period when the user unplugs or the charge runs low.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "platform/async/Executor.hpp"
#include "platform/desktop/PowerAssertions.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

namespace tw::model {

class SleepController {
  public:
    // The name the assertions are shown under in the system's power reports.
    static constexpr std::string_view assertionName = "Tidewarden Sleep Control";

    // Both must outlive the controller. Runs on the executor's thread only.
    SleepController(platform::async::Executor& executor,
                    platform::desktop::PowerAssertions& assertions);
    ~SleepController();
    SleepController(const SleepController&) = delete;
    SleepController& operator=(const SleepController&) = delete;

    // Told before any published property changes.
    platform::observe::Signal<> objectWillChange;
    // Sleep is being prevented by this controller.
    platform::observe::Published<bool> isActive{false, &objectWillChange};
    // When a timed period ends; absent when inactive or until stopped.
    platform::observe::Published<std::optional<Date>> activeUntil{std::nullopt, &objectWillChange};

    // Called after every activation and deactivation.
    std::function<void()> onChange;

    // Keeps the Mac awake for `seconds`, or until stopped, with the screens allowed to sleep or
    // not; replaces a period already running. When the system refuses to keep the Mac awake
    // nothing changes (a running period goes on) and the result is the sentence to show the user.
    std::optional<std::string> activate(double seconds, bool untilStopped, bool allowDisplaySleep);

    // Ends the period; nothing happens (and `onChange` is not called) when none runs.
    void deactivate();

    // For every new snapshot: on battery, ends the period when the user asked for that on
    // unplugging, or when the charge is at or below the chosen level (0: never).
    void checkBatteryRules(const core::BatterySnapshot& snapshot,
                           const AppPreferences& preferences);

    platform::desktop::AssertionID systemAssertion() const { return systemAssertion_; }
    platform::desktop::AssertionID displayAssertion() const { return displayAssertion_; }
    bool hasExpiryTimer() const { return expiryTimer_.valid(); }

  private:
    void releaseAssertions();

    platform::async::Executor& executor_;
    platform::desktop::PowerAssertions& assertions_;
    platform::desktop::AssertionID systemAssertion_ = 0;
    platform::desktop::AssertionID displayAssertion_ = 0;
    platform::async::TimerHandle expiryTimer_;
    // The expiry job holds this weakly, so a timer outliving the controller does nothing.
    std::shared_ptr<SleepController*> self_;
};

}  // namespace tw::model
