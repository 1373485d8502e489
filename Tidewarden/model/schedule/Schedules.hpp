#pragma once

// The user's scheduled tasks and the history of their runs: the list and its edits, the check
// every 30 s (and after a wake) that runs the due ones, running one task, and recording each run
// or skipped run. What a task does to the charge and the energy modes goes through the actions
// the model hands in, so this knows nothing of who carries them out.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/model/prefs/Store.hpp"
#include "core/power/PowerModeSettings.hpp"
#include "core/schedule/ScheduledTask.hpp"
#include "core/time/Calendar.hpp"
#include "platform/async/Executor.hpp"
#include "platform/async/Task.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

namespace tw::model {

class Schedules {
  public:
    // What a task can do. Each charge action runs to its end before the run is recorded.
    struct Actions {
        std::function<platform::async::Task<void>(int limit)> setChargeLimit;
        std::function<platform::async::Task<void>()> startTopUp;
        std::function<platform::async::Task<void>(int target)> startDischarge;
        std::function<platform::async::Task<void>()> startCalibration;
        std::function<platform::async::Task<void>()> pauseCharging;
        // Starts the change of the energy modes; a run does not wait for it.
        std::function<void(core::PowerModeSettings)> setPowerMode;
    };

    // What the schedule reads and where it writes. Every reference must outlive this.
    struct Dependencies {
        // Its clock, and where its timer and checks run.
        platform::async::Executor& mainActor;
        Store& store;
        // Whether missed runs are made up (`catchUpMissedTasks`).
        const platform::observe::Published<AppPreferences>& preferences;
        const platform::observe::Published<bool>& canDischargePluggedIn;
        platform::observe::Published<std::optional<std::string>>& actionError;
        // Told before the tasks or the history change.
        platform::observe::Signal<>& objectWillChange;
        // The user's calendar, asked for each check; none: the current one.
        std::function<core::Calendar()> calendar;
        // A calibration is running.
        std::function<bool()> calibrating;
        // The helper runs and no other charge limiter does, so energy modes can be changed.
        std::function<bool()> controlAvailable;
        // What a skipped power-mode task leaves in the action error.
        std::string_view powerModesNeedHelperText;
        Actions actions;
    };

    static constexpr double scheduleInterval = 30;
    static constexpr double scheduleCheckSaveInterval = 3600;  // at the longest, nothing changed
    static constexpr std::size_t taskHistoryLimit = 200;

    // The notes of skipped task runs.
    static constexpr std::string_view skippedCalibrationNote = "Skipped: calibration was running";
    static constexpr std::string_view skippedDischargeNote =
        "Skipped: this Mac can't discharge while plugged in";
    static constexpr std::string_view skippedPowerModeNote =
        "Skipped: install the helper to change power modes";

    explicit Schedules(Dependencies dependencies);
    ~Schedules();
    Schedules(const Schedules&) = delete;
    Schedules& operator=(const Schedules&) = delete;

    platform::observe::Published<std::vector<core::ScheduledTask>> tasks;
    platform::observe::Published<std::vector<core::TaskHistoryEntry>> taskHistory;

    // Reads the stored tasks, history and last check; with no stored check, nothing from before
    // now is made up.
    void load();
    // Starts the 30 s timer of checks (once; a second call does nothing).
    void start();

    // Runs the tasks due since the last check. One check at a time: one asked for meanwhile runs
    // once more after the current one.
    platform::async::Task<void> checkSchedules();
    // Runs `task` now, or skips it when it cannot run, and records the run at `date`.
    platform::async::Task<void> runTask(core::ScheduledTask task, Date date);
    void addTask(core::ScheduledTask task);
    // Replaces the first task with the same id; does nothing when there is none.
    void updateTask(core::ScheduledTask task);
    void deleteTasks(core::Uuid id);
    void clearHistory();

    Date lastScheduleCheck() const { return lastScheduleCheck_; }

  private:
    using Weak = std::weak_ptr<Schedules*>;

    // Clears the running flag when the check holding it ends, unless this is gone by then: a
    // suspended task is destroyed with whatever it waits on, which may outlive this.
    struct CheckScope {
        Weak weak;
        ~CheckScope();
    };

    static platform::async::Task<void> timerLoop(Weak weak);
    static platform::async::Task<void> checkGuarded(Weak weak);
    platform::async::Task<void> checkSchedulesOnce();
    // Whether the check that began at `at` must reach the preferences (see checkSchedulesOnce).
    bool scheduleCheckWorthSaving(Date at, bool ranTasks) const;
    void recordTaskRun(const core::ScheduledTask& task, Date date, std::optional<std::string> note);
    void saveTasks();
    Date now() const { return deps_.mainActor.now(); }

    Dependencies deps_;
    Date lastScheduleCheck_;
    // What the stored "lastScheduleCheck" was written with: its time, and the tasks and the
    // catch-up choice a restart would judge the missed window by.
    struct SavedScheduleCheck {
        Date at;
        std::vector<core::ScheduledTask> tasks;
        bool catchUp = false;
    };
    std::optional<SavedScheduleCheck> savedScheduleCheck_;
    bool checkRunning_ = false;
    bool checkAgain_ = false;
    platform::async::TaskHandle timer_;
    // Tasks hold this weakly, so nothing runs for a schedule that is gone.
    std::shared_ptr<Schedules*> self_;
};

}  // namespace tw::model
