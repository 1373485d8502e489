#pragma once

// The energy modes on battery and on the charger: what the Mac is set to, read in the background
// at a person's pace, and the user's changes to them, which the helper makes. A refused or failed
// change is told through the model's action error only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Tidewarden/model/helper/HelperControl.hpp"
#include "core/power/PowerModeSettings.hpp"
#include "platform/async/BlockingRunner.hpp"
#include "platform/async/Executor.hpp"
#include "platform/async/Task.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

namespace tw::model {

class PowerModes {
  public:
    // What the modes are read with and changed through. Every reference must outlive this.
    struct Dependencies {
        platform::async::Executor& mainActor;
        platform::async::BlockingRunner& background;
        std::shared_ptr<HelperControl> helper;
        platform::observe::Published<std::optional<std::string>>& actionError;
        platform::observe::Signal<>& objectWillChange;
        // Reads the energy modes; blocks, so it runs on `background`. Empty: they cannot be read.
        std::function<std::optional<core::PowerModeSettings>()> readPowerModes;
        // The helper runs and no other charge limiter does.
        std::function<bool()> controlAvailable;
        // The dashboard is open, so the modes are shown live and read at every refresh.
        std::function<bool()> isDashboardVisible;
        // This machine's clock in seconds, and the share of a period that must have passed on it
        // for a read paced by a person rather than by the Mac's clock.
        std::function<double()> hostSeconds;
        double hostPaceShare = 1;
    };

    static constexpr double powerModesReadInterval = 300;
    static constexpr std::string_view powerModesNeedHelperText =
        "Install the helper to change power modes.";

    explicit PowerModes(Dependencies dependencies);
    ~PowerModes();
    PowerModes(const PowerModes&) = delete;
    PowerModes& operator=(const PowerModes&) = delete;

    // The modes last read; none when they could not be read.
    platform::observe::Published<std::optional<core::PowerModeSettings>> powerModes;

    // When the modes were last read (or a read was last tried).
    std::optional<Date> powerModesReadAt() const { return readAt_; }

    // Reads the present energy modes off the main actor; none when they cannot be read.
    platform::async::Task<std::optional<core::PowerModeSettings>> readPowerModesInBackground();
    // Reads the modes again when forced, while the dashboard shows, or once 300 s have passed on
    // the Mac's clock and on this machine's.
    platform::async::Task<void> refreshPowerModes(bool force);
    // The user's choice: refused without control, else applied in a task of its own.
    void setPowerMode(core::PowerModeSettings target);
    // Sends the commands that take the modes the Mac says it has to `target`, stopping at the
    // first failure, and publishes what the Mac says afterwards.
    platform::async::Task<void> applyPowerModes(core::PowerModeSettings target);

  private:
    using Weak = std::weak_ptr<PowerModes*>;
    static platform::async::Task<void> applyGuarded(Weak weak, core::PowerModeSettings target);
    double hostNow() const;

    Dependencies deps_;
    std::optional<Date> readAt_;
    double readAtHost_ = 0;
    // Tasks hold this weakly, so nothing runs for modes that are gone.
    std::shared_ptr<PowerModes*> self_;
};

}  // namespace tw::model
