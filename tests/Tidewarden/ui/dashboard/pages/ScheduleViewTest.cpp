/*
 * Checks the scheduling rules as plain functions, then the schedule page with its task rows,
 * templates, task editor and run history. Widget tests usually seed the model's schedules first
 * and open the page afterwards, then click and settle before comparing the page, the model and the
 * saved preferences. Editors and message boxes are fetched again after every opening, and deferred
 * deletions are flushed between two openings so that the second does not meet the remains of the
 * first.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/ui/dashboard/pages/PagesFixture.hpp"
#include "Tidewarden/ui/dashboard/pages/ScheduleView.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskEditor.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskRow.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using Tasks = std::vector<core::ScheduledTask>;
using Runs = std::vector<core::TaskHistoryEntry>;

// Each call draws a new random id, so two tasks with the same name are still different tasks.
core::ScheduledTask task(const char* name, Date start) {
    core::ScheduledTask t;
    t.id = core::Uuid::random();
    t.name = name;
    t.action = core::TaskAction::setLimit(80);
    t.hour = 22;
    t.startDate = start;
    t.repeatRule = core::RepeatRule::daily();
    return t;
}

// The result of `instant` is dereferenced unchecked, so the fields must name a real date and time.
Date utcDate(int year, int month, int day, int hour, int minute) {
    return *core::Calendar::utc().instant({year, month, day, hour, minute});
}

TEST(ScheduleRules, ANewTaskIsADailyFullLimitAtSeven) {
    const Date now = utcDate(2026, 3, 14, 9, 41);
    const auto a = newScheduledTask(now);
    const auto b = newScheduledTask(now);
    EXPECT_EQ(a.name, "New task");
    EXPECT_EQ(a.action, core::TaskAction::setLimit(100));
    EXPECT_EQ(a.hour, 7);
    EXPECT_EQ(a.minute, 0);
    EXPECT_EQ(a.startDate, now);
    EXPECT_EQ(a.repeatRule, core::RepeatRule::daily());
    EXPECT_TRUE(a.enabled);
    EXPECT_EQ(a.lastRun, std::nullopt);
    EXPECT_NE(a.id, b.id);
}

// Only the presence of the id in the list decides. A task deleted in the meantime is therefore
// added again, where an update would find nothing to change.
TEST(ScheduleRules, SavingAddsOrUpdatesByTheIdAsStoredThen) {
    const Date now = utcDate(2026, 3, 14, 9, 41);
    const auto stored = task("Night limit", now);
    const auto other = task("Morning", now);
    struct Case {
        const char* what;
        Tasks list;
        core::Uuid id;
        TaskSave expected;
    };
    const Case cases[] = {
        {"empty list", {}, stored.id, TaskSave::add},
        {"listed", {other, stored}, stored.id, TaskSave::update},
        {"deleted while the editor was open", {other}, stored.id, TaskSave::add},
    };
    for (const auto& c : cases) EXPECT_EQ(taskSave(c.list, c.id), c.expected) << c.what;
}

// Formats a task's hour and minute on the day of `now`, in the given calendar and locale. Hour 25
// runs into the next day and reads 01:00. On the day the clocks go back 02:30 occurs twice, and
// both occurrences read the same, so that case does not tell which one was picked.
TEST(ScheduleRules, TemplateTimeIsTodaysTimeInTheLocalesShortFormat) {
    const core::Calendar berlin("Europe/Berlin");
    auto at = [](int hour, int minute) {
        core::ScheduledTask t;
        t.hour = hour;
        t.minute = minute;
        return t;
    };
    struct Case {
        const char* what;
        core::ScheduledTask task;
        Date now;
        // Held by reference, so the calendars are named locals declared before the table; a
        // temporary would be gone by the time the loop runs.
        const core::Calendar& calendar;
        const char* locale;
        const char* expected;
    };
    const core::Calendar utc = core::Calendar::utc();
    const Case cases[] = {
        {"English", at(7, 0), utcDate(2026, 3, 14, 9, 41), utc, "en_US", "7:00\u202fAM"},
        {"German", at(17, 5), utcDate(2026, 3, 14, 9, 41), utc, "de_DE", "17:05"},
        // The C locale's short time has seconds; times never show them.
        {"C", at(22, 0), utcDate(2026, 3, 14, 9, 41), utc, "C.UTF-8", "22:00"},
        // 02:30 does not happen on the day the clocks go forward: the first time after the gap.
        {"skipped", at(2, 30), utcDate(2026, 3, 29, 12, 0), berlin, "de_DE", "03:00"},
        {"repeated", at(2, 30), utcDate(2026, 10, 25, 12, 0), berlin, "de_DE", "02:30"},
        {"out of range carries over", at(25, 0), utcDate(2026, 3, 14, 9, 41), utc, "de_DE",
         "01:00"},
    };
    for (const auto& c : cases) {
        QString text = templateTimeText(c.task, c.now, c.calendar, QLocale(c.locale));
        // Some locale data put an ordinary space before AM/PM, some a narrow one.
        text.replace(QChar(' '), QChar(0x202f));
        EXPECT_EQ(text, QString::fromUtf8(c.expected)) << c.what;
    }
}

// The model is made in the constructor, so a test can add tasks or runs before it opens the page.
class ScheduleViewTest : public testing::PagesTest {
  protected:
    ScheduleViewTest() { make(); }

    // Replaces the page of an earlier call, whose reference is then dead. Tasks and runs already
    // in the model are part of the first build.
    ScheduleView& page() {
        page_ = std::make_unique<ScheduleView>(*model);
        page_->show();
        settle();
        return *page_;
    }
    // Treats a list never saved and a saved empty list alike, unlike `storedRuns`, which returns
    // no value when nothing was saved.
    Tasks storedTasks() {
        return AppModelTest::stored<Tasks>(model::PreferenceKey::scheduledTasks).value_or(Tasks{});
    }
    std::optional<Runs> storedRuns() {
        return AppModelTest::stored<Runs>(model::PreferenceKey::taskHistory);
    }
    // Builds runs newest first, one minute apart, starting at the model's now. Every third one
    // from the first is skipped and carries a note: of five runs, 0 and 3 are skipped and 1, 2 and
    // 4 ran.
    Runs runs(int count) {
        Runs list;
        for (int i = 0; i < count; ++i) {
            core::TaskHistoryEntry e;
            e.id = core::Uuid::random();
            e.taskID = core::Uuid::random();
            e.taskName = "Run " + std::to_string(i);
            e.date = addSeconds(executor.now(), -60.0 * i);
            e.executed = i % 3 != 0;
            if (!e.executed) e.note = "Skipped while calibrating";
            list.push_back(e);
        }
        return list;
    }
    // Returns the first button with the role, or null when there is none or it is not a push
    // button, so callers assert before they click.
    static QPushButton* buttonWithRole(QMessageBox* box, QMessageBox::ButtonRole role) {
        for (QAbstractButton* b : box->buttons()) {
            if (box->buttonRole(b) == role) return qobject_cast<QPushButton*>(b);
        }
        return nullptr;
    }

    // Destroyed before the model in the base fixture, which the page was built on.
    std::unique_ptr<ScheduleView> page_;
};

TEST_F(ScheduleViewTest, EmptyPageShowsItsHintsAndNoClearButton) {
    auto& p = page();
    EXPECT_TRUE(child<design::TextLine>(p, "noTasksText")->isVisible());
    EXPECT_TRUE(p.taskRows().empty());
    EXPECT_TRUE(p.addTaskButton()->isVisible());
    EXPECT_TRUE(child<design::ToggleRow>(p, "catchUpRow")->isVisible());
    EXPECT_TRUE(child<design::ToggleRow>(p, "catchUpRow")->toggle()->isChecked());
    EXPECT_TRUE(child<design::TextLine>(p, "noRunsText")->isVisible());
    EXPECT_FALSE(p.clearButton()->isVisible());
    ASSERT_EQ(p.templateRows().size(), 4u);
    QStringList names;
    for (const auto& t : p.templateRows()) names << t.name->text();
    EXPECT_EQ(names, (QStringList{"Weekend Full Charge", "Monday Morning Full Sail",
                                  "Monthly Calibration", "Biweekly Calibration"}));
}

TEST_F(ScheduleViewTest, RowsAreKeptByIdAndDividedButTheLast) {
    const auto a = task("A", executor.now()), b = task("B", executor.now()),
               c = task("C", executor.now());
    for (const auto& t : {a, b, c}) model->schedules().addTask(t);
    auto& p = page();
    // These pointers are the identity of the rows: the checks below compare them to see which
    // widgets survive a change.
    const auto before = p.taskRows();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(p.taskDividers(), (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(child<design::TextLine>(p, "noTasksText")->isVisible());

    auto renamed = b;
    renamed.name = "B, renamed";
    model->schedules().updateTask(renamed);
    settle();
    // The same widgets are still there, with the new task inside, so a changed task updates its
    // row and does not replace it.
    EXPECT_EQ(p.taskRows(), before);
    EXPECT_EQ(p.taskRows()[1]->task().name, "B, renamed");

    model->schedules().deleteTasks(c.id);
    settle();
    EXPECT_EQ(p.taskRows(), (std::vector<TaskRow*>{before[0], before[1]}));
    // B was divided from C and is now the last row, so its divider goes too.
    EXPECT_EQ(p.taskDividers(), (std::vector<bool>{true, false}));

    // One id stored twice is one row: its switch and menu act on the id.
    auto list = model->schedules().tasks.get();
    // Written straight into the list, since the point is a list that already holds a repeated id.
    // The list A, B, A must give two rows.
    list.push_back(list.front());
    model->schedules().tasks.set(list);
    settle();
    EXPECT_EQ(p.taskRows().size(), 2u);
}

TEST_F(ScheduleViewTest, TemplateAddTwiceAddsTwoIndependentTasksWithoutTheEditor) {
    auto& p = page();
    const auto& weekend = p.templateRows().front();
    EXPECT_EQ(weekend.action->text(), "Set limit to 100%");
    weekend.add->click();
    settle();
    weekend.add->click();
    settle();
    EXPECT_EQ(p.editor(), nullptr);

    const auto tasks = model->schedules().tasks.get();
    ASSERT_EQ(tasks.size(), 2u);
    // Each click must make a new id; with a shared one the two tasks would show as one row and be
    // deleted together.
    EXPECT_NE(tasks[0].id, tasks[1].id);
    for (const auto& t : tasks) {
        EXPECT_EQ(t.name, "Weekend Full Charge");
        EXPECT_EQ(t.repeatRule, core::RepeatRule::weekly({7}));
        EXPECT_TRUE(t.enabled);
        // The fake clock has not moved since the clicks, so exact equality holds.
        EXPECT_EQ(t.startDate, executor.now());
    }
    EXPECT_EQ(storedTasks(), tasks);
    EXPECT_EQ(p.taskRows().size(), 2u);

    // Deleting one copy leaves the other.
    model->schedules().deleteTasks(tasks[0].id);
    // No settle is needed, as this reads the model itself and not the page.
    EXPECT_EQ(model->schedules().tasks.get(), Tasks{tasks[1]});
}

TEST_F(ScheduleViewTest, AddTaskOpensANewTaskAndOnlyASaveStoresIt) {
    auto& p = page();
    p.addTaskButton()->click();
    ASSERT_NE(p.editor(), nullptr);
    EXPECT_TRUE(p.editor()->isVisible());
    EXPECT_EQ(p.editor()->windowTitle(), "New task");
    EXPECT_EQ(child<design::BrimButton>(p.editor(), "saveButton")->text(), "Add Task");
    EXPECT_EQ(p.editor()->workingCopy().name, "New task");
    child<design::BrimButton>(p.editor(), "cancelButton")->click();
    settle();
    // A closed editor may be hidden and awaiting deletion or already gone, and either is accepted.
    EXPECT_TRUE(p.editor() == nullptr || !p.editor()->isVisible());
    EXPECT_TRUE(model->schedules().tasks.get().empty());
    EXPECT_TRUE(storedTasks().empty());

    // `processEvents` does not carry out deferred deletions, so `settle` leaves them pending. They
    // are delivered here so that the next click starts without the cancelled editor.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    p.addTaskButton()->click();
    ASSERT_NE(p.editor(), nullptr);
    child<QLineEdit>(p.editor(), "nameField")->setText("  Evening");
    // Setting the text in code does not send `textEdited`, which Qt keeps for typing, so the test
    // sends it by hand.
    child<QLineEdit>(p.editor(), "nameField")->textEdited("  Evening");
    child<design::BrimButton>(p.editor(), "saveButton")->click();
    settle();
    ASSERT_EQ(model->schedules().tasks.get().size(), 1u);
    // The leading spaces are kept: the name is stored as typed.
    EXPECT_EQ(model->schedules().tasks.get().front().name, "  Evening");
    EXPECT_EQ(storedTasks(), model->schedules().tasks.get());
    EXPECT_TRUE(p.editor() == nullptr || !p.editor()->isVisible());
}

TEST_F(ScheduleViewTest, EditingSavesInPlaceAndDecidesAtTheSave) {
    const auto a = task("A", executor.now()), b = task("B", executor.now());
    model->schedules().addTask(a);
    model->schedules().addTask(b);
    auto& p = page();

    p.taskRows()[0]->editAction()->trigger();
    ASSERT_NE(p.editor(), nullptr);
    EXPECT_EQ(p.editor()->windowTitle(), "Edit task");
    child<QLineEdit>(p.editor(), "nameField")->setText("A, later");
    child<QLineEdit>(p.editor(), "nameField")->textEdited("A, later");
    child<design::BrimButton>(p.editor(), "saveButton")->click();
    settle();
    ASSERT_EQ(model->schedules().tasks.get().size(), 2u);
    // The edited task keeps its id and its place at the front, and its neighbour is untouched.
    EXPECT_EQ(model->schedules().tasks.get()[0].id, a.id);
    EXPECT_EQ(model->schedules().tasks.get()[0].name, "A, later");
    EXPECT_EQ(model->schedules().tasks.get()[1], b);

    // Deleted while its editor was open: saving brings it back rather than doing nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    p.taskRows()[1]->editAction()->trigger();
    ASSERT_NE(p.editor(), nullptr);
    // No settle comes between the deletion and the save, so the save has to look at the list as it
    // is at that moment and not as it was when the editor opened.
    model->schedules().deleteTasks(b.id);
    child<design::BrimButton>(p.editor(), "saveButton")->click();
    settle();
    ASSERT_EQ(model->schedules().tasks.get().size(), 2u);
    // The task returns under its old id, so it is the same task to anything that refers to it.
    EXPECT_EQ(model->schedules().tasks.get()[1].id, b.id);
}

// There are 45 runs, more than the page shows, so the last row is "Run 29" and the older fifteen
// are left out. The tags in the first run must appear letter for letter, not as formatting.
TEST_F(ScheduleViewTest, HistoryListsTheThirtyNewestAsPlainText) {
    auto list = runs(45);
    list[0].taskName = "<b>Night</b> limit";
    list[0].executed = false;
    list[0].note = "<i>Helper</i> missing";
    list[1].executed = true;
    list[1].note.reset();
    model->schedules().taskHistory.set(list);
    auto& p = page();
    const auto rows = p.runRows();
    // Stops the test if rows are missing, since the checks below index up to 29.
    ASSERT_EQ(rows.size(), kShownTaskRuns);
    EXPECT_EQ(rows[0]->name()->text(), "<b>Night</b> limit");
    EXPECT_EQ(rows[0]->note()->text(), "<i>Helper</i> missing");
    EXPECT_EQ(rows[0]->outcome()->text(), "Skipped");
    EXPECT_EQ(rows[1]->outcome()->text(), "Ran");
    // A run without a note hides that label.
    EXPECT_FALSE(rows[1]->note()->isVisible());
    EXPECT_EQ(rows[29]->name()->text(), "Run 29");
    EXPECT_TRUE(p.clearButton()->isVisible());
    EXPECT_FALSE(child<design::TextLine>(p, "noRunsText")->isVisible());

    // Fewer runs later: the rows beyond them go.
    model->schedules().taskHistory.set(runs(3));
    settle();
    EXPECT_EQ(p.runRows().size(), 3u);
}

// Goes through the confirmation twice, first cancelling and then clearing, so the second round
// also shows that a cancelled box does not block the next one.
TEST_F(ScheduleViewTest, ClearAsksFirstAndCancelKeepsTheHistory) {
    const auto list = runs(45);
    model->schedules().taskHistory.set(list);
    auto& p = page();

    p.clearButton()->click();
    QMessageBox* box = p.clearConfirmation();
    // The click returns while the box is open, so the test can go on to inspect it and press its
    // buttons.
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->text(), "Clear the task history?");
    EXPECT_EQ(box->informativeText(), "This permanently deletes the list of tasks that ran.");
    QPushButton* cancel = buttonWithRole(box, QMessageBox::RejectRole);
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    settle();
    EXPECT_EQ(model->schedules().taskHistory.get(), list);
    // Setting the history directly did not save it, so a value here would mean that cancelling had
    // written something.
    EXPECT_EQ(storedRuns(), std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    p.clearButton()->click();
    // Fetched again, because the first box may have been deleted by the flush above.
    box = p.clearConfirmation();
    ASSERT_NE(box, nullptr);
    QPushButton* clear = buttonWithRole(box, QMessageBox::DestructiveRole);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), "Clear History");
    clear->click();
    settle();
    EXPECT_TRUE(model->schedules().taskHistory.get().empty());
    // An empty list is saved, which differs from nothing saved: the cleared state itself is
    // stored.
    EXPECT_EQ(storedRuns(), Runs{});
    EXPECT_FALSE(p.clearButton()->isVisible());
    EXPECT_TRUE(child<design::TextLine>(p, "noRunsText")->isVisible());
}

// The switch is checked in three places: the model, the saved preferences, and a newly built page.
TEST_F(ScheduleViewTest, TheCatchUpSwitchPersistsAfterThePageIsReopened) {
    child<design::ToggleRow>(page(), "catchUpRow")->toggle()->click();
    settle();
    EXPECT_FALSE(model->preferences.get().catchUpMissedTasks);
    ASSERT_TRUE(AppModelTest::stored<model::AppPreferences>(model::PreferenceKey::preferences));
    EXPECT_FALSE(AppModelTest::stored<model::AppPreferences>(model::PreferenceKey::preferences)
                     ->catchUpMissedTasks);

    // The model stays the same, so the new page must take the switch's state from it and not from
    // a default of its own.
    page_.reset();
    EXPECT_FALSE(child<design::ToggleRow>(page(), "catchUpRow")->toggle()->isChecked());
}

}  // namespace
}  // namespace tw::dashboard
