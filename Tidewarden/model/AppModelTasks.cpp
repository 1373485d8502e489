// Scheduled tasks: the check that runs the due ones, running one task and recording the run, and
// editing the list.

#include <algorithm>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "core/schedule/ScheduleCalculator.hpp"

namespace tw::model {

namespace async = platform::async;

async::Task<void> AppModel::checkSchedules() {
    // One check at a time: the timer's and the wake's checks would otherwise both see a task as
    // due while the first still waits on the engine, and run a once-only task twice. A check
    // asked for meanwhile runs once more after the current one.
    if (scheduleCheckRunning_) {
        scheduleCheckAgain_ = true;
        co_return;
    }
    scheduleCheckRunning_ = true;
    FlagReset running{self_, &AppModel::scheduleCheckRunning_};
    do {
        scheduleCheckAgain_ = false;
        co_await checkSchedulesOnce();
    } while (scheduleCheckAgain_);
}

async::Task<void> AppModel::checkSchedulesOnce() {
    const Date at = now();
    const core::Calendar calendar = deps_.calendar ? deps_.calendar() : core::Calendar::current();
    const auto due = core::ScheduleCalculator::dueTasks(
        tasks.get(), lastScheduleCheck_, at, preferences.get().catchUpMissedTasks, calendar);
    for (const auto& task : due) co_await runTask(task, at);
    lastScheduleCheck_ = at;
    if (!scheduleCheckWorthSaving(at, !due.empty())) co_return;
    store_.save(at, PreferenceKey::lastScheduleCheck);
    savedScheduleCheck_ = SavedScheduleCheck{at, tasks.get(), preferences.get().catchUpMissedTasks};
}

// A restart looks for runs missed since the stored check. An older stored time widens that
// window, but changes nothing as long as the tasks and the catch-up choice are as they were when
// it was written: each run in the wider window either ran (its task's stored `lastRun` covers it)
// or was already past the grace and stays so. So the check is written when they changed, when a
// task ran, and otherwise once an hour of the Mac's time, which keeps the window short for what
// the model cannot see change (the calendar). Written on every check, it cost a synchronous
// write every half second at the simulated Mac's 60x.
bool AppModel::scheduleCheckWorthSaving(Date at, bool ranTasks) const {
    if (ranTasks || !savedScheduleCheck_) return true;
    const auto& saved = *savedScheduleCheck_;
    // A clock set back counts as a change too: the stored time would otherwise lie ahead.
    const double since = secondsBetween(saved.at, at);
    return saved.tasks != tasks.get() || saved.catchUp != preferences.get().catchUpMissedTasks ||
           since < 0 || since >= scheduleCheckSaveInterval;
}

async::Task<void> AppModel::runTask(core::ScheduledTask task, Date date) {
    using Action = core::TaskAction;
    std::optional<std::string> note;
    const bool calibrating = engine_->state().get().mode.is<core::ChargeMode::Calibration>();
    if (calibrating && !task.action.is<Action::Calibrate>()) {
        note = std::string(skippedCalibrationNote);
    } else if (!canDischargePluggedIn.get() &&
               (task.action.is<Action::Discharge>() || task.action.is<Action::Calibrate>())) {
        note = std::string(skippedDischargeNote);
    } else if (task.action.is<Action::PowerMode>() && !controlAvailable()) {
        // Recorded as skipped rather than run, since nothing reached the helper; the action error
        // tells the user why, as a power-mode choice made by hand does.
        note = std::string(skippedPowerModeNote);
        actionError.set(std::string(PowerModes::powerModesNeedHelperText));
    }

    if (!note) {
        const auto& action = task.action.value;
        if (const auto* setLimit = std::get_if<Action::SetLimit>(&action)) {
            // The engine clamps to 20…100; clamping first keeps a stored 64-bit value in range.
            co_await engine_->setChargeLimit(
                static_cast<int>(std::clamp<std::int64_t>(setLimit->limit, 0, 100)));
        } else if (task.action.is<Action::TopUp>()) {
            co_await engine_->startTopUp();
        } else if (const auto* discharge = std::get_if<Action::Discharge>(&action)) {
            co_await engine_->startDischarge(
                static_cast<int>(std::clamp<std::int64_t>(discharge->to, 0, 100)));
        } else if (task.action.is<Action::Calibrate>()) {
            co_await engine_->startCalibration();
        } else if (task.action.is<Action::Pause>()) {
            co_await engine_->pauseCharging();
        } else if (const auto* modes = std::get_if<Action::PowerMode>(&action)) {
            powerModes_.setPowerMode({modes->battery, modes->charger});
        }
    }
    recordTaskRun(task, date, std::move(note));
}

void AppModel::recordTaskRun(const core::ScheduledTask& task, Date date,
                             std::optional<std::string> note) {
    auto list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const core::ScheduledTask& t) { return t.id == task.id; });
    if (it != list.end()) {
        it->lastRun = date;
        if (task.repeatRule.is<core::RepeatRule::Once>()) it->enabled = false;
        tasks.set(list);
        store_.saveTasks(tasks.get(), PreferenceKey::scheduledTasks);
    }

    core::TaskHistoryEntry entry;
    entry.id = core::Uuid::random();
    entry.taskID = task.id;
    entry.taskName = task.name;
    entry.date = date;
    entry.executed = !note.has_value();
    entry.note = std::move(note);
    auto history = taskHistory.get();
    history.insert(history.begin(), std::move(entry));
    if (history.size() > taskHistoryLimit) history.resize(taskHistoryLimit);
    taskHistory.set(std::move(history));
    store_.saveTaskHistory(taskHistory.get(), PreferenceKey::taskHistory);
}

void AppModel::addTask(core::ScheduledTask task) {
    auto list = tasks.get();
    list.push_back(std::move(task));
    tasks.set(std::move(list));
    store_.saveTasks(tasks.get(), PreferenceKey::scheduledTasks);
}

void AppModel::updateTask(core::ScheduledTask task) {
    auto list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const core::ScheduledTask& t) { return t.id == task.id; });
    if (it == list.end()) return;
    *it = std::move(task);
    tasks.set(std::move(list));
    store_.saveTasks(tasks.get(), PreferenceKey::scheduledTasks);
}

void AppModel::deleteTasks(core::Uuid id) {
    auto list = tasks.get();
    std::erase_if(list, [&](const core::ScheduledTask& t) { return t.id == id; });
    tasks.set(std::move(list));
    store_.saveTasks(tasks.get(), PreferenceKey::scheduledTasks);
}

}  // namespace tw::model
