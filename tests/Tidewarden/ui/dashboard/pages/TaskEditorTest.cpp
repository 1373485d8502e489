/*
 * Checks the task editor first as pure functions, then as a widget. loadTask() turns a stored task
 * into a Form, buildTask() lays a Form back over the original task, and isValid() decides whether
 * saving is allowed. The widget tests open an editor on a task, drive its controls as a user
 * would, and read the outcome from form() or from the callbacks, which collect saved tasks and
 * count cancels.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskEditor.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "core/util/Uuid.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using A = core::TaskAction;
using R = core::RepeatRule;
using Form = TaskEditor::Form;
using shared::PowerMode;

// Stands in for the current time. It differs from the 07:00 that task() uses, so a fallback to now
// cannot be mistaken for the stored time.
const QTime kNow(15, 42);

// Builds a task with a fresh id, at 07:00 unless told otherwise. Hour and minute are not checked
// here, which lets tests pass values such as 24 or 60. The start is midnight UTC on 14 March 2026.
core::ScheduledTask task(A action, R rule, std::int64_t hour = 7, std::int64_t minute = 0) {
    core::ScheduledTask t;
    t.id = core::Uuid::random();
    t.name = "Task";
    t.action = std::move(action);
    t.repeatRule = std::move(rule);
    t.hour = hour;
    t.minute = minute;
    t.startDate = dateFromUnixSeconds(1'773'446'400);
    return t;
}

TEST(TaskEditorForm, EveryActionAndRepeatRuleSurvivesAnUnchangedSave) {
    // Seven actions times eight rules give 56 round trips. Power mode appears twice so that
    // differing battery and charger values are seen to keep their places.
    const A actions[] = {A::setLimit(83),
                         A::topUp(),
                         A::discharge(40),
                         A::calibrate(),
                         A::pause(),
                         A::powerMode(PowerMode::high, PowerMode::low),
                         A::powerMode(PowerMode::automatic, PowerMode::high)};
    const R rules[] = {R::once(),         R::daily(),    R::weekdays(), R::weekends(),
                       R::weekly({2, 4}), R::biweekly(), R::monthly(),  R::yearly()};
    for (const auto& action : actions) {
        for (const auto& rule : rules) {
            // 02:30 is a time the clock skips on a spring-forward day; it stays 02:30.
            auto t = task(action, rule, 2, 30);
            // Gives the task a last run, without which the two builds below could not be told
            // apart.
            t.lastRun = dateFromUnixSeconds(1'773'400'000);
            const auto form = TaskEditor::loadTask(t, kNow);
            // The last argument decides about the last run: with true the task comes back equal in
            // every field, with false the same form yields the task without it.
            EXPECT_EQ(TaskEditor::buildTask(t, form, true), t)
                << model::title(action) << " / " << model::title(rule);
            auto edited = t;
            edited.lastRun.reset();
            EXPECT_EQ(TaskEditor::buildTask(t, form, false), edited) << "editing clears it";
        }
    }
}

TEST(TaskEditorForm, LoadingSetsOnlyWhatTheTaskCarries) {
    struct Case {
        const char* what;
        core::ScheduledTask task;
        Form expected;
    };
    // Day 2 and the two power modes are not in the loaded task; they are the defaults a form keeps
    // when the task says nothing about them.
    Form discharge{TaskEditor::ActionKind::discharge,
                   40,
                   TaskEditor::RepeatKind::daily,
                   {2},
                   QTime(7, 0),
                   PowerMode::low,
                   PowerMode::automatic};
    // Each expected form copies an earlier one and changes only what its case is about, so an edit
    // to one also alters those built from it.
    Form topUp = discharge;
    topUp.actionKind = TaskEditor::ActionKind::topUp;
    topUp.percent = 100;
    Form weekly = topUp;
    weekly.repeatKind = TaskEditor::RepeatKind::weekly;
    weekly.days = {1, 7};
    // A weekly rule whose days are all invalid loads with no day at all; it does not fall back to
    // day 2.
    Form strayDays = weekly;
    strayDays.days = {};
    // One bad half spoils the whole time: both 24:00 and 07:60 load as 15:42 rather than keeping
    // the valid hour or minute.
    Form outOfRange = topUp;
    outOfRange.time = kNow;
    const Case cases[] = {
        {"discharge", task(A::discharge(40), R::daily()), discharge},
        {"top-up keeps 100 and the default modes", task(A::topUp(), R::daily()), topUp},
        {"weekly", task(A::topUp(), R::weekly({7, 1, 7})), weekly},
        {"days outside 1…7 dropped", task(A::topUp(), R::weekly({0, 8, -1})), strayDays},
        {"hour out of range loads as now", task(A::topUp(), R::daily(), 24, 0), outOfRange},
        {"minute out of range loads as now", task(A::topUp(), R::daily(), 7, 60), outOfRange},
    };
    for (const auto& c : cases) EXPECT_EQ(TaskEditor::loadTask(c.task, kNow), c.expected) << c.what;
}

TEST(TaskEditorForm, SwitchingTheActionKeepsOrResetsThePercentAsLoaded) {
    auto discharge = task(A::discharge(40), R::daily());
    auto form = TaskEditor::loadTask(discharge, kNow);
    // The discharge's 40 is carried over to the limit. A top-up stores no percent and loads as
    // 100, so the same switch further down gives a limit of 100.
    form.actionKind = TaskEditor::ActionKind::setLimit;
    EXPECT_EQ(TaskEditor::buildTask(discharge, form, false).action, A::setLimit(40));

    auto topUp = task(A::topUp(), R::daily());
    form = TaskEditor::loadTask(topUp, kNow);
    form.actionKind = TaskEditor::ActionKind::setLimit;
    EXPECT_EQ(TaskEditor::buildTask(topUp, form, false).action, A::setLimit(100));

    form.repeatKind = TaskEditor::RepeatKind::weekly;
    form.days = {7, 1};
    EXPECT_EQ(TaskEditor::buildTask(topUp, form, false).repeatRule, R::weekly({1, 7}));
}

TEST(TaskEditorForm, Validation) {
    Form daily;
    Form noDays;
    noDays.repeatKind = TaskEditor::RepeatKind::weekly;
    noDays.days = {};
    struct Case {
        std::string name;
        // Held by reference, so the forms must outlive the table; both are locals declared before
        // it.
        const Form& form;
        bool valid;
    };
    // Spaces and tabs alone make a blank name, while a lone newline is accepted, as are leading
    // spaces before text. The last row has a good name and fails only because its weekly form has
    // no day.
    const Case cases[] = {
        {"", daily, false},       {"   ", daily, false}, {"\t", daily, false},
        {" \t ", daily, false},   {"\n", daily, true},   {"  Night", daily, true},
        {"Night", noDays, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TaskEditor::isValid(c.name, c.form), c.valid) << "[" << c.name << "]";
    }
}

TEST(TaskEditorForm, DayLabelsCountFromSunday) {
    // A fixed locale keeps the expected letters independent of the machine's language settings.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    QString labels;
    // Joining the seven letters checks their order too, which matters because S and T each stand
    // for two days: 1 is Sunday and 7 is Saturday.
    for (int d = 1; d <= 7; ++d) labels += TaskEditor::dayLabel(d, us);
    EXPECT_EQ(labels, QStringLiteral("SMTWTFS"));
}

// Opens editors whose callbacks write into the fixture: each save appends to saved and each cancel
// raises cancels. The editors are never shown by the tests, so they are driven by direct events
// and signals instead of focus and mouse input.
class TaskEditorTest : public ::testing::Test {
  protected:
    // Qt needs an application object before the first widget is constructed, so this comes before
    // any open().
    TaskEditorTest() { design::testing::designApp(); }

    // The callbacks capture the fixture, so an editor must not outlive it. The tests keep each
    // editor in a local variable.
    std::unique_ptr<TaskEditor> open(core::ScheduledTask t, bool isNew,
                                     std::string mac = "Mac15,9") {
        return std::make_unique<TaskEditor>(
            std::move(t), isNew, std::move(mac),
            [this](core::ScheduledTask s) { saved.push_back(s); }, [this] { ++cancels; });
    }
    void press(QWidget* target, int key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack and its effect can be checked straight after.
        QCoreApplication::sendEvent(target, &down);
    }
    static void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        // Qt emits activated() only for a user's choice, not for setCurrentIndex(), so the helper
        // emits it to complete the imitation.
        Q_EMIT box->activated(index);
    }

    std::vector<core::ScheduledTask> saved;
    int cancels = 0;
};

TEST_F(TaskEditorTest, ANewTaskOpensWithItsDefaults) {
    auto editor = open(task(A::setLimit(100), R::daily()), true);
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    EXPECT_EQ(editor->width(), 480);
    EXPECT_EQ(child<design::BrimButton>(editor, "saveButton")->text(), QStringLiteral("Add Task"));
    EXPECT_EQ(editor->actionPicker()->currentText(), QStringLiteral("Set charge limit"));
    EXPECT_EQ(child<QSpinBox>(editor, "percentStepper")->value(), 100);
    EXPECT_EQ(child<QComboBox>(editor, "repeatPicker")->currentText(), QStringLiteral("Daily"));
    EXPECT_EQ(child<QTimeEdit>(editor, "timePicker")->time(), QTime(7, 0));
    EXPECT_EQ(child<design::SettingRow>(editor, "dateRow")->titleLine()->text(),
              QStringLiteral("Starts"));
    // isHidden() reads the widget's own state; isVisible() would be false for every child of a
    // window that is not on screen.
    EXPECT_TRUE(child<QWidget>(editor, "dayButtons")->isHidden());
}

TEST_F(TaskEditorTest, ReturnSavesOnlyWhileValidAndEscapeCancels) {
    auto t = task(A::discharge(40), R::daily());
    t.lastRun = dateFromUnixSeconds(1'773'400'000);
    auto editor = open(t, false);
    EXPECT_EQ(child<design::SettingRow>(editor, "percentRow")->titleLine()->text(),
              QStringLiteral("Discharge to"));
    EXPECT_EQ(child<QSpinBox>(editor, "percentStepper")->value(), 40);

    press(child<QLineEdit>(editor, "nameField"), Qt::Key_Return);
    ASSERT_EQ(saved.size(), 1u);
    // The editor was opened for an existing task, so saving clears the last run although nothing
    // else was changed.
    auto expected = t;
    expected.lastRun.reset();
    EXPECT_EQ(saved.back(), expected);

    child<QLineEdit>(editor, "nameField")->setText(QStringLiteral(" \t "));
    // setText() does not emit textEdited(), which Qt keeps for typing, so the signal is sent by
    // hand to make the editor look at the name again.
    Q_EMIT child<QLineEdit>(editor, "nameField")
        ->textEdited(child<QLineEdit>(editor, "nameField")->text());
    EXPECT_FALSE(child<design::BrimButton>(editor, "saveButton")->isEnabled());
    press(child<QLineEdit>(editor, "nameField"), Qt::Key_Return);
    EXPECT_EQ(saved.size(), 1u) << "no save while the name is blank";

    press(child<QLineEdit>(editor, "nameField"), Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(TaskEditorTest, OnDaysNeedsADayAndSavesThemSorted) {
    auto editor = open(task(A::setLimit(80), R::daily()), false);
    choose(child<QComboBox>(editor, "repeatPicker"),
           child<QComboBox>(editor, "repeatPicker")->findText(QStringLiteral("On days")));
    EXPECT_FALSE(child<QWidget>(editor, "dayButtons")->isHidden());
    // Switching to days starts with day 2 chosen, shown by the primary style. Clicking it removes
    // the only day and blocks saving; adding 7 and then 1 allows it again and stores them as 1, 7.
    EXPECT_EQ(child<design::BrimButton>(editor, "dayButton2")->style().kind,
              design::BrimButtonKind::primary);
    child<design::BrimButton>(editor, "dayButton2")->click();
    EXPECT_FALSE(child<design::BrimButton>(editor, "saveButton")->isEnabled());
    child<design::BrimButton>(editor, "dayButton7")->click();
    child<design::BrimButton>(editor, "dayButton1")->click();
    EXPECT_TRUE(child<design::BrimButton>(editor, "saveButton")->isEnabled());
    child<design::BrimButton>(editor, "saveButton")->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.back().repeatRule, R::weekly({1, 7}));

    // The editor still reacts after a save. A task that runs once has a date, where a repeating
    // one has a start.
    choose(child<QComboBox>(editor, "repeatPicker"),
           child<QComboBox>(editor, "repeatPicker")->findText(QStringLiteral("Once")));
    EXPECT_EQ(child<design::SettingRow>(editor, "dateRow")->titleLine()->text(),
              QStringLiteral("Date"));
}

TEST_F(TaskEditorTest, TheStepperMovesByFiveWithinItsRange) {
    auto editor = open(task(A::setLimit(83), R::daily()), false);
    // Steps are relative, not snapped to multiples of five: 83 goes to 88 or 78. At 100 and at 20
    // a further step leaves the value where it is.
    auto* stepper = child<QSpinBox>(editor, "percentStepper");
    stepper->stepUp();
    EXPECT_EQ(editor->form().percent, 88);
    stepper->setValue(83);
    stepper->stepDown();
    EXPECT_EQ(editor->form().percent, 78);
    stepper->setValue(100);
    stepper->stepUp();
    EXPECT_EQ(editor->form().percent, 100);
    stepper->setValue(20);
    stepper->stepDown();
    EXPECT_EQ(editor->form().percent, 20);
}

TEST_F(TaskEditorTest, AStoredPercentOutsideTheRangeIsSavedAsTheStepperShowsIt) {
    struct Case {
        core::TaskAction stored;
        int shown;
        core::TaskAction saved;
    };
    // The stepper holds 20 to 100 and the saved action must match what it shows: 5 becomes 20, 150
    // becomes 100, and 55 passes through untouched.
    const Case cases[] = {
        {A::setLimit(5), 20, A::setLimit(20)},
        {A::setLimit(-3), 20, A::setLimit(20)},
        {A::setLimit(150), 100, A::setLimit(100)},
        // Beyond 32 bits: the low half alone would read as 50.
        {A::setLimit((std::int64_t{1} << 32) + 50), 100, A::setLimit(100)},
        {A::discharge(0), 20, A::discharge(20)},
        {A::discharge(55), 55, A::discharge(55)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // All cases share one fixture, so the list is emptied for the size check to count only
        // this editor's save.
        saved.clear();
        auto editor = open(task(c.stored, R::daily()), false);
        EXPECT_EQ(child<QSpinBox>(editor, "percentStepper")->value(), c.shown);
        child<design::BrimButton>(editor, "saveButton")->click();
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved.back().action, c.saved);
    }
}

TEST_F(TaskEditorTest, PowerModesOfferedByTheMac) {
    // The first two models offer a third mode; Mac15,6 and an empty identifier get two. Both
    // pickers must agree.
    const std::pair<const char*, int> macs[] = {
        {"Mac16,7", 3}, {"Mac17,1", 3}, {"Mac15,6", 2}, {"", 2}};
    for (auto [mac, count] : macs) {
        auto editor =
            open(task(A::powerMode(PowerMode::automatic, PowerMode::low), R::daily()), false, mac);
        EXPECT_EQ(child<QComboBox>(editor, "batteryModePicker")->count(), count) << mac;
        EXPECT_EQ(child<QComboBox>(editor, "chargerModePicker")->count(), count) << mac;
    }
}

TEST_F(TaskEditorTest, AModeTheMacDoesNotOfferShowsNoChoiceAndIsSavedUnchanged) {
    auto t = task(A::powerMode(PowerMode::high, PowerMode::low), R::daily());
    // High is not offered on this model, so the battery picker has no selection. Saving must keep
    // the stored high all the same, rather than take the empty selection as a choice.
    auto editor = open(t, true, "Mac15,6");
    EXPECT_EQ(child<QComboBox>(editor, "batteryModePicker")->currentIndex(), -1);
    EXPECT_EQ(child<QComboBox>(editor, "chargerModePicker")->currentText(),
              QStringLiteral("Low Power"));
    child<design::BrimButton>(editor, "saveButton")->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.back().action, t.action);

    // Index 0 is automatic. Only the charger mode changes; the battery mode, still without a
    // selection, stays high.
    choose(child<QComboBox>(editor, "chargerModePicker"), 0);
    child<design::BrimButton>(editor, "saveButton")->click();
    EXPECT_EQ(saved.back().action, A::powerMode(PowerMode::high, PowerMode::automatic));
}

}  // namespace
}  // namespace tw::dashboard
