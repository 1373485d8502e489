#pragma once

// The preferences as a whole: the reset of the system settings, which returns every setting and
// the charge settings to their defaults, and what happens when they can no longer be saved (they
// are kept in memory until the application quits, and the user is told once).

#include <functional>
#include <memory>
#include <string>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/charge/ChargeEngine.hpp"
#include "platform/async/Executor.hpp"
#include "platform/async/Task.hpp"

namespace tw::model {

class PreferencesUpkeep {
  public:
    // Every reference must outlive this.
    struct Dependencies {
        platform::async::Executor& mainActor;
        // The engine whose charge settings the reset returns to their defaults.
        const std::shared_ptr<core::ChargeEngine>& engine;
        // Publishes and saves the preferences.
        std::function<void(AppPreferences)> setPreferences;
        // Tells the user that the preferences are kept in memory, with the refusal's sentence.
        std::function<void(const std::string& sentence)> reportKeptInMemory;
    };

    explicit PreferencesUpkeep(Dependencies dependencies);
    ~PreferencesUpkeep();
    PreferencesUpkeep(const PreferencesUpkeep&) = delete;
    PreferencesUpkeep& operator=(const PreferencesUpkeep&) = delete;

    // Every preference and the charge settings back to their defaults; the first-run guide is not
    // shown again, and the scheduled tasks and their history are kept.
    void resetPreferences();
    // Told once when the preferences could not be saved and are kept in memory from now on.
    void preferencesFellBackToMemory(const std::string& sentence);

  private:
    static platform::async::Task<void> resetChargeSettings(std::weak_ptr<PreferencesUpkeep*> weak);

    Dependencies deps_;
    // The reset's engine task holds this weakly, so it does nothing once this is gone.
    std::shared_ptr<PreferencesUpkeep*> self_;
};

}  // namespace tw::model
