/*
 * Checks a task's row in the schedule list. shownNextRun() is tested alone against a fixed time in
 * UTC; the rest builds rows over a model that already stores one task and triggers their switch
 * and menu actions. A row holds its own copy of the task, while its actions work on the stored
 * one, so several tests let the two differ. The last tests follow the row's clock as the row and
 * the dashboard come into view or leave it.
 */
#include <gtest/gtest.h>

#include <QAction>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/ui/dashboard/pages/PagesFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskRow.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"

namespace tw::dashboard {
namespace {

// An enabled-by-default daily task at the full hour; tests change single fields to get their
// variants.
core::ScheduledTask dailyAt(int hour, Date start) {
    core::ScheduledTask t;
    t.id = core::Uuid::random();
    t.name = "Night limit";
    t.action = core::TaskAction::setLimit(80);
    t.hour = hour;
    t.minute = 0;
    t.startDate = start;
    t.repeatRule = core::RepeatRule::daily();
    return t;
}

TEST(TaskRowNextRun, ShownOnlyForEnabledTasksThatWillRunAgain) {
    const auto calendar = core::Calendar::utc();
    // Saturday 14 March 2026, 08:00 UTC.
    const Date now = dateFromUnixSeconds(1'773'475'200);
    // Midnight of the same day. The expected times are written as offsets from it, such as 9 *
    // 3600 for 09:00.
    const Date today = dateFromUnixSeconds(1'773'446'400);
    const Date yesterday = addSeconds(today, -86400);
    struct Case {
        const char* what;
        core::ScheduledTask task;
        std::optional<Date> expected;
    };
    auto disabled = dailyAt(7, today);
    disabled.enabled = false;
    // 09:00 is still ahead at 08:00, so the last run a minute ago is all that rules this task out.
    auto onceRan = dailyAt(9, today);
    onceRan.repeatRule = core::RepeatRule::once();
    onceRan.lastRun = addSeconds(now, -60);
    // The opposite case: it has no last run, but its single time, 07:00, has passed.
    auto oncePast = dailyAt(7, today);
    oncePast.repeatRule = core::RepeatRule::once();
    auto onceAhead = dailyAt(9, today);
    onceAhead.repeatRule = core::RepeatRule::once();
    auto weeklyNoDays = dailyAt(7, addSeconds(yesterday, -2 * 86400));  // a Wednesday
    weeklyNoDays.repeatRule = core::RepeatRule::weekly({});
    // Today's 07:00 is gone, so the daily task is next due tomorrow, one day and seven hours after
    // today's midnight. The weekly task started on Wednesday the 11th and is due on Wednesday the
    // 18th, four days on.
    const Case cases[] = {
        {"disabled", disabled, std::nullopt},
        {"once, already run", onceRan, std::nullopt},
        {"once, in the past", oncePast, std::nullopt},
        {"once, later today", onceAhead, addSeconds(today, 9 * 3600)},
        {"daily 07:00 seen at 08:00", dailyAt(7, yesterday), addSeconds(today, 86400 + 7 * 3600)},
        {"weekly without days: the start's weekday", weeklyNoDays,
         addSeconds(today, 4 * 86400 + 7 * 3600)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskRow::shownNextRun(c.task, now, calendar), c.expected) << c.what;
    }
}

// Puts one daily task into the model and keeps an equal copy in saved to compare with or to alter.
class TaskRowTest : public testing::PagesTest {
  protected:
    TaskRowTest() {
        // Must come first, because the lines below use the executor's clock and the model's
        // schedules.
        make();
        saved = dailyAt(7, executor.now());
        saved.lastRun = addSeconds(executor.now(), -3600);
        model->schedules().addTask(saved);
    }

    core::ScheduledTask saved;
};

TEST_F(TaskRowTest, TheSwitchWritesOnlyEnabledOfTheTaskAsStored) {
    // The row's copy is older than the list: another name, and no last run.
    auto old = saved;
    old.name = "Old name";
    old.lastRun.reset();
    TaskRow row(*model, old, [] {});
    EXPECT_EQ(row.enableSwitch()->accessibleName(), QStringLiteral("Enable Old name"));

    row.enableSwitch()->click();
    settle();
    ASSERT_EQ(model->schedules().tasks.get().size(), 1u);
    // Built from the stored task, not from the row's copy: had the row written its copy back, the
    // old name and the missing last run would show here. The saved preferences are compared as
    // well.
    auto expected = saved;
    expected.enabled = false;
    EXPECT_EQ(model->schedules().tasks.get().front(), expected);
    EXPECT_EQ(AppModelTest::stored<std::vector<core::ScheduledTask>>(
                  model::PreferenceKey::scheduledTasks),
              std::vector{expected});

    // Handing over the stored task refreshes the row: its name is now the current one, and being
    // disabled it has a neutral icon and no next run.
    row.setTask(model->schedules().tasks.get().front());
    EXPECT_FALSE(row.enableSwitch()->isChecked());
    EXPECT_EQ(row.iconTile()->tone(), design::Tone::neutral);
    EXPECT_EQ(row.nextRunShown(), QString());
    EXPECT_EQ(row.enableSwitch()->accessibleName(), QStringLiteral("Enable Night limit"));
}

TEST_F(TaskRowTest, ASwitchForATaskNoLongerListedChangesNothing) {
    TaskRow row(*model, saved, [] {});
    // The row keeps its copy after the deletion, and its switch must not put the task back into
    // the list.
    model->schedules().deleteTasks(saved.id);
    row.enableSwitch()->click();
    EXPECT_TRUE(model->schedules().tasks.get().empty());
}

TEST_F(TaskRowTest, RunNowRunsTheStoredTaskEvenWhenDisabledAndDeleteRemovesIt) {
    auto off = saved;
    off.enabled = false;
    model->schedules().updateTask(off);
    int edits = 0;
    TaskRow row(*model, off, [&] { ++edits; });
    row.runNowAction()->trigger();
    EXPECT_TRUE(model->schedules().taskHistory.get().empty())
        << "the run starts on the model's next turn";
    settle();
    ASSERT_EQ(model->schedules().taskHistory.get().size(), 1u);
    // The history entry carries the stored task's id, although that task is disabled and would not
    // run by itself.
    EXPECT_EQ(model->schedules().taskHistory.get().front().taskID, saved.id);

    row.editAction()->trigger();
    EXPECT_EQ(edits, 1);

    row.deleteAction()->trigger();
    EXPECT_TRUE(model->schedules().tasks.get().empty());
}

TEST_F(TaskRowTest, ShowsTheActionRepeatAndNextRun) {
    auto weekly = saved;
    weekly.repeatRule = core::RepeatRule::weekly({4, 2});
    TaskRow row(*model, weekly, [] {});
    EXPECT_EQ(row.repeatPill()->text(), QString::fromStdString(model::title(weekly.repeatRule)));
    EXPECT_EQ(row.iconTile()->tone(), design::Tone::primary);
    // The text depends on the current time, so the test asks only that there is one.
    EXPECT_NE(row.nextRunShown(), QString());
}

// The next-run text is worked out again on a clock that runs only while the row is shown.
TEST_F(TaskRowTest, ItsClockRunsOnlyWhileShown) {
    TaskRow row(*model, saved, [] {});
    EXPECT_FALSE(row.clockRunning());
    row.show();
    EXPECT_TRUE(row.clockRunning());
    row.hide();
    EXPECT_FALSE(row.clockRunning());
}

// A row in a dashboard nobody sees (the screen locked, the window off screen) keeps no clock,
// also when it is shown meanwhile; coming back on screen works its next run out at once.
TEST_F(TaskRowTest, ItsClockWaitsWhileTheScreenIsLockedAndCatchesUpAtUnlock) {
    // Covers both orders: a visible row whose dashboard goes off screen, and a row first shown
    // while it is off screen.
    for (const bool showWhileLocked : {false, true}) {
        SCOPED_TRACE(showWhileLocked ? "shown while locked" : "locked while shown");
        navigation.dashboardOnScreen.set(true);
        TaskRow row(*model, saved, [] {});
        row.followOnScreen(navigation.dashboardOnScreen);
        if (!showWhileLocked) {
            row.show();
            ASSERT_TRUE(row.clockRunning());
        }
        navigation.dashboardOnScreen.set(false);
        settle();
        if (showWhileLocked) row.show();
        EXPECT_FALSE(row.clockRunning());

        const QString before = row.nextRunShown();
        // Two days are enough to outdate a daily task's next run, so the unchanged text proves
        // that nothing was worked out meanwhile.
        executor.advance(2 * 86400);
        settle();
        EXPECT_EQ(row.nextRunShown(), before) << "worked out while nobody looked";

        navigation.dashboardOnScreen.set(true);
        settle();
        EXPECT_TRUE(row.clockRunning());
        EXPECT_NE(row.nextRunShown(), before) << "the unlock did not catch up";
        // The expected text is worked out afresh for the new time. The optional can be
        // dereferenced because an enabled daily task has a next run.
        EXPECT_EQ(row.nextRunShown(), TaskRow::nextRunText(*TaskRow::shownNextRun(
                                          saved, executor.now(), core::Calendar::current())));
    }
}

}  // namespace
}  // namespace tw::dashboard
