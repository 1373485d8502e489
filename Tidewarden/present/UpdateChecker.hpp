#pragma once

// What the views show of the update checker (its published state) and the two things they may
// ask of it. The application's checker implements it; the views never see the update framework.

#include <optional>
#include <string>

#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

namespace tw::present {

class UpdateChecker {
  public:
    virtual ~UpdateChecker() = default;

    // True when the application was built with an update feed and its signing key.
    virtual bool isConfigured() const = 0;
    // The updates card's switch: the published field follows once the checker has taken it.
    virtual void setAutomaticallyChecks(bool on) = 0;
    // The check the user asked for; nothing happens while no check can run.
    virtual void checkForUpdatesByUser() = 0;

    // Told before any published field changes.
    platform::observe::Signal<> objectWillChange;
    platform::observe::Published<bool> canCheckForUpdates{false, &objectWillChange};
    platform::observe::Published<bool> automaticallyChecks{false, &objectWillChange};
    platform::observe::Published<std::optional<Date>> lastCheck{std::nullopt, &objectWillChange};
    platform::observe::Published<std::optional<std::string>> pendingVersion{std::nullopt,
                                                                            &objectWillChange};
};

}  // namespace tw::present
