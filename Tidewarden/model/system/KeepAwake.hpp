#pragma once

// Keeping the Mac awake on the user's request: the rules checked before the sleep controller is
// asked (not on battery when sleep comes back on unplugging, at least a minute), and whether
// anything, the user or the charge controller, keeps the Mac awake now.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/model/system/SleepController.hpp"
#include "platform/observe/Published.hpp"

namespace tw::model {

class KeepAwake {
  public:
    // What a request reads and asks. Every reference must outlive this.
    struct Dependencies {
        SleepController& sleepControl;
        const platform::observe::Published<AppPreferences>& preferences;
        platform::observe::Published<std::optional<std::string>>& actionError;
        // The latest reading says the Mac runs on its battery.
        std::function<bool()> onBattery;
        // The charge controller's latest decision keeps the Mac awake.
        std::function<bool()> controllerKeepsAwake;
    };

    static constexpr std::string_view sleepOnBatteryText =
        "“Re-enable sleep when unplugged” is on, so sleep can’t be prevented on battery.";
    static constexpr std::string_view keepAwakeMinutesText =
        "Keeping your Mac awake needs a period of at least one minute.";
    // 100 years.
    static constexpr int keepAwakeMaxMinutes = 52'560'000;

    explicit KeepAwake(Dependencies dependencies) : deps_(std::move(dependencies)) {}

    // Keeps the Mac awake for `minutes`, or until stopped when none; a refusal (by the rules or
    // by the system) lands in the action error and leaves a running period as it is.
    void preventSleep(std::optional<int> minutes);
    // The user or the charge controller keeps the Mac awake.
    bool sleepBeingPrevented() const;

  private:
    Dependencies deps_;
};

}  // namespace tw::model
