#include "Tidewarden/model/schedule/Schedules.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "core/schedule/ScheduleCalculator.hpp"

namespace tw::model {

namespace async = platform::async;

Schedules::Schedules(Dependencies dependencies)
    : tasks({}, &dependencies.objectWillChange),
      taskHistory({}, &dependencies.objectWillChange),
      deps_(std::move(dependencies)),
      self_(std::make_shared<Schedules*>(this)) {}

Schedules::~Schedules() {
    // A check still suspended sees this gone from here on.
    self_.reset();
    timer_.cancel();
}

Schedules::CheckScope::~CheckScope() {
    if (auto self = weak.lock()) (**self).checkRunning_ = false;
}

void Schedules::load() {
    tasks.set(deps_.store.load(PreferenceKey::scheduledTasks, std::vector<core::ScheduledTask>{}));
    taskHistory.set(
        deps_.store.load(PreferenceKey::taskHistory, std::vector<core::TaskHistoryEntry>{}));
    lastScheduleCheck_ = deps_.store.load(PreferenceKey::lastScheduleCheck, now());
}

void Schedules::start() {
    if (timer_.valid()) return;
    timer_ = async::spawn(deps_.mainActor, timerLoop(self_));
}

async::Task<void> Schedules::timerLoop(Weak weak) {
    while (true) {
        co_await async::sleepFor(scheduleInterval);
        if (co_await async::isCancelled()) co_return;
        auto self = weak.lock();
        if (!self) co_return;
        // Each firing is a task of its own: a check still waiting on the engine does not hold up
        // the next one.
        async::spawn((*self)->deps_.mainActor, checkGuarded(weak));
    }
}

async::Task<void> Schedules::checkGuarded(Weak weak) {
    Schedules* schedules = nullptr;
    if (auto self = weak.lock()) schedules = *self;
    if (!schedules) co_return;
    co_await schedules->checkSchedules();
}

async::Task<void> Schedules::checkSchedules() {
    // One check at a time: the timer's and the wake's checks would otherwise both see a task as
    // due while the first still waits on the engine, and run a once-only task twice. A check
    // asked for meanwhile runs once more after the current one.
    if (checkRunning_) {
        checkAgain_ = true;
        co_return;
    }
    checkRunning_ = true;
    CheckScope running{self_};
    do {
        checkAgain_ = false;
        co_await checkSchedulesOnce();
    } while (checkAgain_);
}

async::Task<void> Schedules::checkSchedulesOnce() {
    const Date at = now();
    const core::Calendar calendar = deps_.calendar ? deps_.calendar() : core::Calendar::current();
    const bool catchUp = deps_.preferences.get().catchUpMissedTasks;
    const auto due =
        core::ScheduleCalculator::dueTasks(tasks.get(), lastScheduleCheck_, at, catchUp, calendar);
    for (const auto& task : due) co_await runTask(task, at);
    lastScheduleCheck_ = at;
    if (!scheduleCheckWorthSaving(at, !due.empty())) co_return;
    deps_.store.save(at, PreferenceKey::lastScheduleCheck);
    savedScheduleCheck_ =
        SavedScheduleCheck{at, tasks.get(), deps_.preferences.get().catchUpMissedTasks};
}

// A restart looks for runs missed since the stored check. An older stored time widens that
// window, but changes nothing as long as the tasks and the catch-up choice are as they were when
// it was written: each run in the wider window either ran (its task's stored `lastRun` covers it)
// or was already past the grace and stays so. So the check is written when they changed, when a
// task ran, and otherwise once an hour of the Mac's time, which keeps the window short for what
// the model cannot see change (the calendar). Written on every check, it cost a synchronous
// write every half second at the simulated Mac's 60x.
bool Schedules::scheduleCheckWorthSaving(Date at, bool ranTasks) const {
    if (ranTasks || !savedScheduleCheck_) return true;
    const auto& saved = *savedScheduleCheck_;
    // A clock set back counts as a change too: the stored time would otherwise lie ahead.
    const double since = secondsBetween(saved.at, at);
    return saved.tasks != tasks.get() ||
           saved.catchUp != deps_.preferences.get().catchUpMissedTasks || since < 0 ||
           since >= scheduleCheckSaveInterval;
}

async::Task<void> Schedules::runTask(core::ScheduledTask task, Date date) {
    using Action = core::TaskAction;
    std::optional<std::string> note;
    if (deps_.calibrating() && !task.action.is<Action::Calibrate>()) {
        note = std::string(skippedCalibrationNote);
    } else if (!deps_.canDischargePluggedIn.get() &&
               (task.action.is<Action::Discharge>() || task.action.is<Action::Calibrate>())) {
        note = std::string(skippedDischargeNote);
    } else if (task.action.is<Action::PowerMode>() && !deps_.controlAvailable()) {
        // Recorded as skipped rather than run, since nothing reached the helper; the action error
        // tells the user why, as a power-mode choice made by hand does.
        note = std::string(skippedPowerModeNote);
        deps_.actionError.set(std::string(deps_.powerModesNeedHelperText));
    }

    if (!note) {
        const auto& actions = deps_.actions;
        const auto& action = task.action.value;
        if (const auto* setLimit = std::get_if<Action::SetLimit>(&action)) {
            // The engine clamps to 20…100; clamping first keeps a stored 64-bit value in range.
            co_await actions.setChargeLimit(
                static_cast<int>(std::clamp<std::int64_t>(setLimit->limit, 0, 100)));
        } else if (task.action.is<Action::TopUp>()) {
            co_await actions.startTopUp();
        } else if (const auto* discharge = std::get_if<Action::Discharge>(&action)) {
            co_await actions.startDischarge(
                static_cast<int>(std::clamp<std::int64_t>(discharge->to, 0, 100)));
        } else if (task.action.is<Action::Calibrate>()) {
            co_await actions.startCalibration();
        } else if (task.action.is<Action::Pause>()) {
            co_await actions.pauseCharging();
        } else if (const auto* modes = std::get_if<Action::PowerMode>(&action)) {
            actions.setPowerMode({modes->battery, modes->charger});
        }
    }
    recordTaskRun(task, date, std::move(note));
}

void Schedules::recordTaskRun(const core::ScheduledTask& task, Date date,
                              std::optional<std::string> note) {
    auto list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const core::ScheduledTask& t) { return t.id == task.id; });
    if (it != list.end()) {
        it->lastRun = date;
        if (task.repeatRule.is<core::RepeatRule::Once>()) it->enabled = false;
        tasks.set(list);
        saveTasks();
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
    deps_.store.saveTaskHistory(taskHistory.get(), PreferenceKey::taskHistory);
}

void Schedules::addTask(core::ScheduledTask task) {
    auto list = tasks.get();
    list.push_back(std::move(task));
    tasks.set(std::move(list));
    saveTasks();
}

void Schedules::updateTask(core::ScheduledTask task) {
    auto list = tasks.get();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const core::ScheduledTask& t) { return t.id == task.id; });
    if (it == list.end()) return;
    *it = std::move(task);
    tasks.set(std::move(list));
    saveTasks();
}

void Schedules::deleteTasks(core::Uuid id) {
    auto list = tasks.get();
    std::erase_if(list, [&](const core::ScheduledTask& t) { return t.id == id; });
    tasks.set(std::move(list));
    saveTasks();
}

void Schedules::clearHistory() {
    taskHistory.set({});
    deps_.store.saveTaskHistory(taskHistory.get(), PreferenceKey::taskHistory);
}

void Schedules::saveTasks() {
    deps_.store.saveTasks(tasks.get(), PreferenceKey::scheduledTasks);
}

}  // namespace tw::model
