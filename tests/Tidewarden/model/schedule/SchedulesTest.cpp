// Scheduled tasks through the model: which run, what a run records, the skip rules, the 200-entry
// history, runs racing with edits, and one check at a time.

#include <cstdint>
#include <functional>
#include <limits>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/schedule/Schedules.hpp"

namespace tw::model {
namespace {

using core::RepeatRule;
using core::ScheduledTask;
using core::TaskAction;

// Virtual time starts at 22:13:20 UTC; the calendar is UTC.
class SchedulesTest : public AppModelTest {
  protected:
    // The defaults put a task at 22:14, 40 seconds after virtual time starts, so it is due at the
    // check at 60 seconds and not at the one at 30. The start date is that same starting moment,
    // 22:13:20 UTC, so the first run is not held back. Each call makes a new id.
    static ScheduledTask task(std::string name, TaskAction action, int hour = 22, int minute = 14,
                              RepeatRule rule = RepeatRule::daily()) {
        ScheduledTask t;
        t.id = core::Uuid::random();
        t.name = std::move(name);
        t.action = std::move(action);
        t.hour = hour;
        t.minute = minute;
        t.startDate = dateFromUnixSeconds(1700000000.0);
        t.repeatRule = std::move(rule);
        return t;
    }
    // The helper's status is set before the model starts so that start-up already finds it
    // running. A failed ASSERT here returns from this function only; the calling test goes on.
    void startWithControl() {
        helper->status = HelperStatus::running("1.0");
        makeAndStart();
        ASSERT_TRUE(model->engine().controlEnabled);
    }
    // Lets every held hardware operation finish.
    void releaseHardware() {
        // Holding is switched off first so that follow-up operations are not held in turn. The
        // loop reads the size on each pass because resolving one operation may add another, and
        // the pump then lets the waiting code continue.
        helper->charge->holding = false;
        for (std::size_t i = 0; i < helper->charge->pending.size(); ++i) helper->charge->resolve(i);
        pump();
    }
    // Follows the order of the history, which is newest first: the latest run is at the front.
    std::vector<std::string> historyNames() const {
        std::vector<std::string> names;
        for (const auto& e : model->schedules().taskHistory.get()) names.push_back(e.taskName);
        return names;
    }
};

// The task is due at 23:00, 2800 seconds after the start. The check time is stored here because a
// task was added since the launch's check. The history key stays absent: an empty history is not
// written.
TEST_F(SchedulesTest, ACheckWithNothingDueOnlyMovesTheLastCheckForward) {
    makeAndStart();
    model->schedules().addTask(task("Later", TaskAction::pause(), 23, 0));
    advance(30);
    EXPECT_TRUE(model->schedules().taskHistory.get().empty());
    EXPECT_EQ(stored<Date>(PreferenceKey::lastScheduleCheck), at(30));
    EXPECT_FALSE(defaults.object(PreferenceKey::taskHistory));
}

TEST_F(SchedulesTest, TheLastCheckIsWrittenOnlyWhenARestartWouldJudgeTheMissedRunsByIt) {
    makeAndStart();
    EXPECT_EQ(stored<Date>(PreferenceKey::lastScheduleCheck), at(0));  // the launch's check
    // checkAt counts virtual seconds since the start, not since the previous step. The check time
    // in memory must equal checkAt, while written may stay at an earlier check.
    struct Step {
        std::string what;
        std::function<void()> change;
        double checkAt;  // the check after the change
        double written;  // what "lastScheduleCheck" holds after it
    };
    auto toggleCatchUp = [this] {
        auto preferences = model->preferences.get();
        preferences.catchUpMissedTasks = !preferences.catchUpMissedTasks;
        model->setPreferences(preferences);
    };
    // The steps share one model and build on each other. After the write at 150, the check at 3690
    // is 3540 seconds later and writes nothing; the one at 3750 is 3600 seconds later and writes.
    // The times are multiples of 30 because that is when the checks come.
    const std::vector<Step> steps{
        {"nothing changed", [] {}, 30, 0},
        {"a task was added",
         [this] { model->schedules().addTask(task("Later", TaskAction::pause(), 23)); }, 60, 60},
        {"nothing changed again", [] {}, 90, 60},
        {"catching up was switched", toggleCatchUp, 120, 120},
        {"a task was edited",
         [this] {
             // Switching the task off also keeps it from running at 23:00, second 2800, which the
             // later steps pass. A run would change the list and disturb the expected write times.
             auto edited = model->schedules().tasks.get().front();
             edited.enabled = false;
             model->schedules().updateTask(edited);
         },
         150, 150},
        {"almost an hour passed", [] {}, 3720 - 30, 150},
        {"an hour passed", [] {}, 3750, 3750},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // advance takes a duration, so the absolute time of the step is turned into what is left
        // until then.
        advance(step.checkAt - executor.elapsed());
        EXPECT_EQ(model->schedules().lastScheduleCheck(), at(step.checkAt));
        EXPECT_EQ(stored<Date>(PreferenceKey::lastScheduleCheck), at(step.written));
    }
}

// Destroying the model stands for quitting. The defaults outlive it, so the next start sees what
// the last one stored, and advancing the executor in between lets time pass with no model running.
TEST_F(SchedulesTest, AfterARestartNothingRunsTwiceAndARunMissedMeanwhileIsMadeUpOnce) {
    makeAndStart();
    auto preferences = model->preferences.get();
    preferences.catchUpMissedTasks = true;
    model->setPreferences(preferences);
    model->schedules().addTask(
        task("Limit", TaskAction::setLimit(60)));  // daily at 22:14, 40 s from now
    // The run happens at the check at 60 seconds. The many checks after it must not repeat it.
    advance(600);
    const std::vector<std::string> once{"Limit"};
    ASSERT_EQ(historyNames(), once);

    // Quit and start again before the next run: the older stored check finds nothing to run.
    model.reset();
    executor.advance(60);
    makeAndStart();
    advance(60);
    EXPECT_EQ(historyNames(), once);

    // Quit over the next day's run: the new start makes it up, once.
    model.reset();
    // The model is gone from second 720 to second 87120, and the next 22:14 falls at second 86440,
    // inside that gap. The catch-up preference set at the beginning was stored too, so the new
    // start makes up the run.
    executor.advance(86'400);
    makeAndStart();
    advance(60);
    const std::vector<std::string> twice{"Limit", "Limit"};
    EXPECT_EQ(historyNames(), twice);
}

TEST_F(SchedulesTest, DueTasksRunInOrderWithTheCheckTimeAndAreRecorded) {
    makeAndStart();
    model->schedules().addTask(task("Limit", TaskAction::setLimit(60)));
    model->schedules().addTask(task("Once", TaskAction::topUp(), 22, 14, RepeatRule::once()));
    advance(60);  // the check at 60 s finds both due at 22:14

    EXPECT_EQ(model->engine().settings().get().chargeLimit, 60);
    EXPECT_TRUE(model->engine().state().get().mode.is<core::ChargeMode::TopUp>());
    // Limit is first in the list and runs first; Once runs after it and so stands in front in the
    // history. That order also explains why the engine ends up in top-up mode.
    EXPECT_EQ(historyNames(), (std::vector<std::string>{"Once", "Limit"}));
    for (const auto& entry : model->schedules().taskHistory.get()) {
        // Both runs carry the time of the check, 60, and not the 40 at which they were due.
        EXPECT_EQ(entry.date, at(60));
        EXPECT_TRUE(entry.executed);
        EXPECT_EQ(entry.note, std::nullopt);
    }
    EXPECT_EQ(model->schedules().tasks.get()[0].lastRun, at(60));
    EXPECT_TRUE(model->schedules().tasks.get()[0].enabled);
    EXPECT_FALSE(model->schedules().tasks.get()[1].enabled);  // a once task is spent
    EXPECT_EQ(stored<std::vector<ScheduledTask>>(PreferenceKey::scheduledTasks),
              model->schedules().tasks.get());
    EXPECT_EQ(stored<std::vector<core::TaskHistoryEntry>>(PreferenceKey::taskHistory),
              model->schedules().taskHistory.get());

    advance(60);  // not due again the same day
    EXPECT_EQ(model->schedules().taskHistory.get().size(), 2u);
}

// One row of the skip rules. A missing note means the task is expected to run; a note is the exact
// text the history must hold for a skipped one. canSwitch and control describe the machine and the
// helper before start-up. PrintTo makes test output show the row's name.
struct SkipCase {
    std::string name;
    TaskAction action;
    bool calibrating;
    bool canSwitch;
    bool control;
    std::optional<std::string> note;
    friend void PrintTo(const SkipCase& c, std::ostream* out) { *out << c.name; }
};

class SchedulesSkipTest : public SchedulesTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SchedulesSkipTest, RunOrSkip) {
    const auto& c = GetParam();
    // Without the switch, the Mac offers only the key for turning charging on and off, so it
    // cannot discharge while plugged in. Like the stored calibration below, this has to be in
    // place before the model is made.
    if (!c.canSwitch) smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitchB)};
    if (c.calibrating) {
        store(PreferenceKey::controllerState, core::ControllerState{core::ChargeMode::calibration(
                                                  core::CalibrationPhase::chargeToFull())});
    }
    helper->status = c.control ? HelperStatus::running("1.0") : HelperStatus::notInstalled();
    makeAndStart();
    // Drops the calls made during start-up, so that the count further down covers the task alone.
    helper->take();

    auto t = task(c.name, c.action, 22, 14, RepeatRule::once());
    model->schedules().addTask(t);
    // Runs the task directly at second 5, long before it is due: runTask does not look at the
    // schedule, only at whether the task may run now.
    run(model->schedules().runTask(t, at(5)));

    ASSERT_EQ(model->schedules().taskHistory.get().size(), 1u);
    const auto& entry = model->schedules().taskHistory.get()[0];
    EXPECT_EQ(entry.executed, !c.note);
    EXPECT_EQ(entry.note, c.note);
    EXPECT_EQ(entry.taskID, t.id);
    // A skipped task counts as handled. It gets its last run time and, being a once task, is
    // switched off just like one that ran, so it is not tried again.
    EXPECT_EQ(model->schedules().tasks.get()[0].lastRun, at(5));
    EXPECT_FALSE(model->schedules().tasks.get()[0].enabled);
    // A power-mode task reaches the helper only when it ran.
    const bool sentModes = count(helper->take(), "powerMode(1, -a)") == 1;
    // Power-mode tasks set both power sources to low, which goes out as one command for both. Rows
    // with other actions, and the one without the helper, must send none.
    EXPECT_EQ(sentModes, c.action.is<TaskAction::PowerMode>() && !c.note);
    // Only a power-mode task that could not reach the helper says why, in the action error.
    const bool needsHelper = c.action.is<TaskAction::PowerMode>() && !c.control;
    EXPECT_EQ(model->actionError.get(),
              needsHelper ? std::optional<std::string>("Install the helper to change power modes.")
                          : std::nullopt);
}

// The same mode for battery and charger, which is what lets the test look for a single combined
// command.
const auto kLowPower = TaskAction::powerMode(shared::PowerMode::low, shared::PowerMode::low);
// These texts are compared in full with the stored history notes, so a change of wording has to be
// made here too.
const std::string kCalibrationNote = "Skipped: calibration was running";
const std::string kDischargeNote = "Skipped: this Mac can't discharge while plugged in";
const std::string kHelperNote = "Skipped: install the helper to change power modes";

INSTANTIATE_TEST_SUITE_P(
    Tasks, SchedulesSkipTest,
    ::testing::Values(
        SkipCase{"SetLimitDuringCalibration", TaskAction::setLimit(60), true, true, true,
                 kCalibrationNote},
        SkipCase{"CalibrateDuringCalibration", TaskAction::calibrate(), true, true, true,
                 std::nullopt},
        SkipCase{"DischargeWithoutSwitch", TaskAction::discharge(50), false, false, true,
                 kDischargeNote},
        SkipCase{"CalibrateWithoutSwitch", TaskAction::calibrate(), false, false, true,
                 kDischargeNote},
        SkipCase{"TopUpWithoutSwitch", TaskAction::topUp(), false, false, true, std::nullopt},
        SkipCase{"PauseWithoutSwitch", TaskAction::pause(), false, false, true, std::nullopt},
        SkipCase{"SetLimitWithoutSwitch", TaskAction::setLimit(70), false, false, true,
                 std::nullopt},
        SkipCase{"PowerModeWithoutSwitch", kLowPower, false, false, true, std::nullopt},
        SkipCase{"PowerModeWithoutHelper", kLowPower, false, true, false, kHelperNote}),
    [](const auto& info) { return info.param.name; });

TEST_F(SchedulesTest, TheHistoryKeepsTheNewest200Runs) {
    // Filled newest first, as the model keeps it: "old 0" is the most recent and each later entry
    // is one second older.
    std::vector<core::TaskHistoryEntry> full(200);
    for (std::size_t i = 0; i < full.size(); ++i) {
        full[i].id = core::Uuid::random();
        full[i].taskID = core::Uuid::random();
        full[i].taskName = "old " + std::to_string(i);
        full[i].date = at(-1.0 * static_cast<double>(i));
        full[i].executed = true;
    }
    // Stored before the model is made, because the model takes its history from the store when it
    // is built.
    store(PreferenceKey::taskHistory, full);
    make();
    auto t = task("New", TaskAction::pause());
    // The task was never added to the list, yet its run is recorded. The new entry makes 201, so
    // the oldest one, "old 199", is dropped and "old 198" becomes the last.
    run(model->schedules().runTask(t, at(1)));
    const auto& history = model->schedules().taskHistory.get();
    ASSERT_EQ(history.size(), 200u);
    EXPECT_EQ(history.front().taskName, "New");
    EXPECT_EQ(history.back().taskName, "old 198");
    EXPECT_EQ(stored<std::vector<core::TaskHistoryEntry>>(PreferenceKey::taskHistory)->size(),
              200u);
}

TEST_F(SchedulesTest, ATaskDeletedWhileItRunsIsRecordedButNotWrittenBack) {
    startWithControl();
    auto t = task("Limit", TaskAction::setLimit(50));
    model->schedules().addTask(t);
    // Has to be set before the task runs, or its charge command would finish at once and leave no
    // moment in which to delete the task.
    helper->charge->holding = true;
    run(model->schedules().runTask(t, at(2)));
    ASSERT_FALSE(helper->charge->pending.empty());  // waiting on the hardware

    model->schedules().deleteTasks(t.id);
    // Counted after the deletion has saved the list. Finishing the run may then add one write, the
    // history; a second would mean that the list was saved again with a task that no longer
    // exists.
    const int writes = defaults.writes();
    releaseHardware();
    ASSERT_EQ(model->schedules().taskHistory.get().size(), 1u);
    EXPECT_EQ(model->schedules().taskHistory.get()[0].taskName, "Limit");
    EXPECT_TRUE(model->schedules().tasks.get().empty());
    EXPECT_EQ(defaults.writes(), writes + 1);  // the history only
    EXPECT_TRUE(stored<std::vector<ScheduledTask>>(PreferenceKey::scheduledTasks)->empty());
}

// Two checks overlap here. The one begun by the wake must not start the task again while the first
// run waits, although the task is still enabled and not yet recorded.
TEST_F(SchedulesTest, AWakeDuringATimerCheckRunsADueOnceTaskOnce) {
    startWithControl();
    model->schedules().addTask(task("Once", TaskAction::setLimit(50), 22, 14, RepeatRule::once()));
    helper->charge->holding = true;
    advance(60);  // the timer's check runs the task and waits on the hardware
    ASSERT_FALSE(helper->charge->pending.empty());
    EXPECT_TRUE(model->schedules().taskHistory.get().empty());

    // The wake's re-send goes through while the task's command still waits, so the wake's check
    // comes while the timer's is still running.
    const auto held = helper->charge->pending.size();
    workspace.didWake.emit();
    pump();
    // Answers only the operations added since the wake, from index held onward, and leaves the
    // task's own command waiting. Resolving one may lead to the next being sent, hence the
    // repeated rounds.
    for (int round = 0; round < 10; ++round) {
        for (auto i = held; i < helper->charge->pending.size(); ++i) helper->charge->resolve(i);
        pump();
    }
    // Still empty, so neither the held run has ended nor has the wake recorded a second one.
    EXPECT_TRUE(model->schedules().taskHistory.get().empty());

    // The first release lets the timer's run finish. The check asked for by the wake comes after
    // it, and the second release frees whatever that check has sent.
    releaseHardware();
    advance(1);
    releaseHardware();

    EXPECT_EQ(historyNames(), std::vector<std::string>{"Once"});
    EXPECT_FALSE(model->schedules().tasks.get()[0].enabled);
    EXPECT_EQ(model->schedules().lastScheduleCheck(),
              at(60));  // the follow-up check began at 60 s too
}

// The model is made but not started, so the writes counted here come from the edits and not from
// scheduled checks.
TEST_F(SchedulesTest, EditingTheList) {
    make();
    auto a = task("A", TaskAction::pause());
    auto b = task("B", TaskAction::topUp());
    model->schedules().addTask(a);
    model->schedules().addTask(b);
    // addTask does not look for duplicates, so the list becomes A, B, A. The next steps show that
    // updating and deleting treat such twins differently.
    model->schedules().addTask(a);  // the same id twice

    auto renamed = a;
    renamed.name = "A2";
    model->schedules().updateTask(renamed);
    EXPECT_EQ(model->schedules().tasks.get()[0].name, "A2");
    EXPECT_EQ(model->schedules().tasks.get()[2].name, "A");  // only the first match

    const int writes = defaults.writes();
    // An id that is not in the list is ignored: nothing is added and nothing is written.
    model->schedules().updateTask(task("Unknown", TaskAction::pause()));
    EXPECT_EQ(defaults.writes(), writes);

    model->schedules().deleteTasks(core::Uuid::random());
    EXPECT_EQ(model->schedules().tasks.get().size(), 3u);
    EXPECT_EQ(stored<std::vector<ScheduledTask>>(PreferenceKey::scheduledTasks)->size(), 3u);

    // Deleting removes each task with the id, both "A2" and the second "A", whereas updating
    // changed only the first. Three tasks become one.
    model->schedules().deleteTasks(a.id);
    ASSERT_EQ(model->schedules().tasks.get().size(), 1u);
    EXPECT_EQ(model->schedules().tasks.get()[0].name, "B");
    EXPECT_EQ(stored<std::vector<ScheduledTask>>(PreferenceKey::scheduledTasks),
              model->schedules().tasks.get());
}

// The schedule alone, over actions that only say what they were asked: each kind of task reaches
// its own action with its value in range, and a run is recorded only once its charge action ended.
class SchedulesOnFakesTest : public ::testing::Test {
  protected:
    // Notes the call at once and answers a second later.
    static platform::async::Task<void> answerLater(std::vector<std::string>& calls,
                                                   std::string call) {
        // The text is passed by value so that it lives in the coroutine, while the list is a
        // reference and must outlive it. The call is noted before the sleep, so a test can see
        // that an action has begun and not yet ended.
        calls.push_back(std::move(call));
        co_await platform::async::sleepFor(1);
    }
    // The action lambdas return this task and are not coroutines themselves, so a suspended action
    // does not depend on their captures.
    platform::async::Task<void> asked(std::string call) {
        return answerLater(calls, std::move(call));
    }

    // The members above schedules are built before it and destroyed after it, because it is
    // constructed from them. Keep it last when adding new ones.
    platform::async::ManualExecutor executor;
    platform::defaults::InMemoryUserDefaults defaults;
    Store store{defaults};
    platform::observe::Signal<> willChange;
    platform::observe::Published<AppPreferences> preferences{AppPreferences{}, &willChange};
    platform::observe::Published<bool> canDischarge{true, &willChange};
    platform::observe::Published<std::optional<std::string>> actionError{std::nullopt, &willChange};
    std::vector<std::string> calls;
    // Calibration is reported as not running, and both control and discharging as available, so no
    // skip rule applies and each task has to reach its action.
    Schedules schedules{{
        .mainActor = executor,
        .store = store,
        .preferences = preferences,
        .canDischargePluggedIn = canDischarge,
        .actionError = actionError,
        .objectWillChange = willChange,
        .calendar = {},
        .calibrating = [] { return false; },
        .controlAvailable = [] { return true; },
        .powerModesNeedHelperText = "needs the helper",
        .actions =
            {
                .setChargeLimit =
                    [this](int limit) { return asked("setChargeLimit " + std::to_string(limit)); },
                .startTopUp = [this] { return asked("startTopUp"); },
                .startDischarge =
                    [this](int target) {
                        return asked("startDischarge " + std::to_string(target));
                    },
                .startCalibration = [this] { return asked("startCalibration"); },
                .pauseCharging = [this] { return asked("pauseCharging"); },
                .setPowerMode =
                    [this](core::PowerModeSettings modes) {
                        // Unlike the charge actions, this one returns nothing to wait for. The
                        // modes are noted as their enumerator numbers, so low and high appear as 1
                        // and 2.
                        calls.push_back("setPowerMode " +
                                        std::to_string(static_cast<int>(modes.battery)) + " " +
                                        std::to_string(static_cast<int>(modes.charger)));
                    },
            },
    }};
};

TEST_F(SchedulesOnFakesTest, EachTaskReachesItsOwnActionAndIsRecordedWhenItEnds) {
    struct Case {
        TaskAction action;
        std::string call;
    };
    // Limits and targets are held to 0 to 100 while still 64 bits wide. Narrowing first would go
    // wrong: the low 32 bits of 2 to the 40th are zero, so that limit would arrive as 0 instead of
    // 100.
    const std::vector<Case> cases{
        {TaskAction::setLimit(60), "setChargeLimit 60"},
        {TaskAction::setLimit(std::int64_t{1} << 40), "setChargeLimit 100"},
        {TaskAction::setLimit(-5), "setChargeLimit 0"},
        {TaskAction::topUp(), "startTopUp"},
        {TaskAction::discharge(30), "startDischarge 30"},
        {TaskAction::discharge(std::numeric_limits<std::int64_t>::min()), "startDischarge 0"},
        {TaskAction::calibrate(), "startCalibration"},
        {TaskAction::pause(), "pauseCharging"},
        {TaskAction::powerMode(shared::PowerMode::low, shared::PowerMode::high),
         "setPowerMode 1 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        calls.clear();
        ScheduledTask t;
        t.id = core::Uuid::random();
        t.name = c.call;
        t.action = c.action;
        schedules.addTask(t);
        // Tasks and history pile up over the cases, so each one compares with the count from just
        // before its own run.
        const auto runs = schedules.taskHistory.get().size();
        platform::async::spawn(executor, schedules.runTask(t, executor.now()));
        // Runs the task up to its first wait. A charge action has been noted by then but is asleep
        // for a second, so its history entry must not exist yet.
        executor.runReady();
        EXPECT_EQ(calls, std::vector<std::string>{c.call});
        // A charge action is waited for; a change of energy modes is only started.
        const bool waits = !c.action.is<TaskAction::PowerMode>();
        EXPECT_EQ(schedules.taskHistory.get().size(), waits ? runs : runs + 1);
        // Ends the one-second sleep of a charge action. For the power-mode task nothing is left to
        // finish, and the count must not rise a second time.
        executor.advance(1);
        executor.runReady();
        ASSERT_EQ(schedules.taskHistory.get().size(), runs + 1);
        EXPECT_EQ(schedules.taskHistory.get().front().taskName, c.call);
        EXPECT_TRUE(schedules.taskHistory.get().front().executed);
    }
    EXPECT_EQ(actionError.get(), std::nullopt);
}

}  // namespace
}  // namespace tw::model
