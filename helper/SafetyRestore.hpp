#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/charge/HelperSafetyPolicy.hpp"
#include "helper/ChargeCommands.hpp"
#include "helper/HelperEnvironment.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/dispatch/TimerSource.hpp"
#include "platform/log/Log.hpp"
#include "platform/time/Date.hpp"

namespace tw::helper {

// How the helper puts the Mac back into a safe state when nobody is in charge of it: it performs
// the undo steps the policy hands out and records those that failed, keeps the marker file that
// says something was changed, and runs the watchdog that restores on its own when the
// application has gone quiet or the battery runs low.
//
// The policy, the charge commands and everything else handed in belong to the service and
// outlive this object. Every call runs on the service's queue.
class SafetyRestore {
  public:
    static constexpr std::chrono::seconds kWatchdogInterval{15};

    SafetyRestore(const HelperEnvironment& environment, core::HelperSafetyPolicy& policy,
                  ChargeCommands& charge, const platform::log::Logger& log,
                  const std::filesystem::path& dirtyFlag);
    ~SafetyRestore();
    SafetyRestore(const SafetyRestore&) = delete;
    SafetyRestore& operator=(const SafetyRestore&) = delete;

    // Before the helper changes anything a restore must undo.
    void markStateChanged();

    // Performs the steps in order; one failure never stops the others. Failed steps stay in the
    // policy to be tried again, and the marker file follows the policy.
    void perform(const std::vector<core::SafetyAction>& actions);

    // Starts the watchdog: `tick` runs on `queue` every kWatchdogInterval. The owner's tick
    // decides what a firing means once the owner is gone.
    void startWatchdog(const platform::dispatch::Queue& queue, std::function<void()> tick);
    // One look of the watchdog, at `now`.
    void watchdogTick(Date now);

  private:
    void perform(core::SafetyAction action);
    // Creates or removes the "state-changed" marker; a failure is ignored.
    void setMarker(bool present);

    const HelperEnvironment& env_;
    core::HelperSafetyPolicy& policy_;
    ChargeCommands& charge_;
    const platform::log::Logger& log_;
    const std::filesystem::path& dirtyFlag_;
    std::optional<platform::dispatch::TimerSource> watchdogTimer_;
    // Whether the marker is known to exist (this object made or removed it last); unknown at
    // first and after a failure, so the next change goes to the file system.
    std::optional<bool> markerPresent_;
};

}  // namespace tw::helper
