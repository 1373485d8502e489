/*
 * Shows the scheduled tasks, a set of templates and the latest part of the run history on three
 * cards, and turns clicks into calls on the model's schedules. `sync` runs once at construction
 * and then through the relay when the model changes; it compares what is stored with what is shown
 * and touches only the task and history rows that differ. Task rows are kept by id, history rows
 * by position, and template rows are built once. New and changed tasks pass through one editor
 * into `save`, while a template is added directly.
 */
#include "Tidewarden/ui/dashboard/pages/ScheduleView.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskEditor.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskRow.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

using design::Face;
using design::Palette;
using design::Tone;
using design::Typography;

namespace {

// A stored hour or minute far out of range still carries over like any other, without
// overflowing the calendar's fields.
int field(std::int64_t value) {
    // Clamped in 64 bits before the value is narrowed, since the cast alone could turn a huge
    // number into an unrelated one. An hour of 25 passes unchanged; 5,000,000,000 becomes
    // 1,000,000.
    constexpr std::int64_t limit = 1'000'000;
    return static_cast<int>(std::clamp<std::int64_t>(value, -limit, limit));
}

design::TextLine* mutedText(const QString& text, QWidget* parent) {
    return new design::TextLine(text, Typography::font(Face::regular, 12.35), Palette::textMuted(),
                                parent);
}

}  // namespace

// Starting values for the editor: daily at 7:00, beginning now. The new random id is what later
// makes `taskSave` answer `add`; the task enters the schedules through `save`, not here.
core::ScheduledTask newScheduledTask(Date now) {
    core::ScheduledTask task;
    task.id = core::Uuid::random();
    task.name = "New task";
    task.action = core::TaskAction::setLimit(100);
    task.hour = 7;
    task.minute = 0;
    task.startDate = now;
    task.repeatRule = core::RepeatRule::daily();
    task.enabled = true;
    task.lastRun = std::nullopt;
    return task;
}

// Decides by id alone, so a task whose other fields have all been edited still counts as stored.
// An empty list gives `add`.
TaskSave taskSave(const std::vector<core::ScheduledTask>& tasks, const core::Uuid& id) {
    const bool stored = std::any_of(tasks.begin(), tasks.end(),
                                    [&](const core::ScheduledTask& t) { return t.id == id; });
    return stored ? TaskSave::update : TaskSave::add;
}

// Goes through the calendar instead of formatting the two numbers, so out-of-range values carry
// over: hour 7 and minute 0 show as 7:00, while hour 25 shows as 1:00.
QString templateTimeText(const core::ScheduledTask& task, Date now, const core::Calendar& calendar,
                         const QLocale& locale) {
    // Today's date is kept and only the time is replaced, so the clock changes that count are
    // those of the current day.
    core::LocalDateTime today = calendar.components(now);
    today.hour = field(task.hour);
    today.minute = field(task.minute);
    today.second = 0;
    today.fraction = {};
    // A time the clock skips today moves to the next valid one, and a time that occurs twice takes
    // the first. If the calendar still finds no instant, the current time stands in.
    const Date at =
        calendar.instant(today, core::SkippedTime::nextValid, core::RepeatedTime::earlier)
            .value_or(now);
    // Read back from the instant, because after a carry or a skipped hour the clock time is no
    // longer the one put in.
    const core::LocalDateTime shown = calendar.components(at);
    return design::shortTimeText(QTime(shown.hour, shown.minute), locale);
}

// Builds the row without content; `present` fills it, which lets one row serve different runs over
// its life.
TaskRunRow::TaskRunRow(QWidget* parent) : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(10);
    outcome_ = new design::StatusPill(QString(), Tone::neutral, false, this);
    line->addWidget(outcome_, 0, Qt::AlignVCenter);
    name_ = new design::TextLine(QString(), Typography::font(Face::medium, 12.35),
                                 Palette::textPrimary(), this);
    line->addWidget(name_, 0, Qt::AlignVCenter);
    note_ = new design::TextLine(QString(), Typography::font(Face::regular, 11.4),
                                 Palette::textMuted(), this);
    // A long note gives way (cut with "…") before the name and the time do.
    note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(note_, 1, Qt::AlignVCenter);
    // A hidden note takes no part in the layout, so this spacer can take up the gap in its stead
    // and keep the time at the far end.
    line->addStretch(0);
    date_ = new design::TabularLabel(this);
    date_->setFont(Typography::font(Face::regular, 11.4));
    date_->setColor(Palette::textMuted());
    line->addWidget(date_, 0, Qt::AlignVCenter);
}

// Sets each part on every call, the absent note included, because the row may have shown another
// run before and would otherwise keep its text.
void TaskRunRow::present(const core::TaskHistoryEntry& entry) {
    outcome_->setPlainText(entry.executed ? QStringLiteral("Ran") : QStringLiteral("Skipped"));
    outcome_->setTone(entry.executed ? Tone::success : Tone::neutral);
    name_->setPlainText(toQString(entry.taskName));
    note_->setPlainText(entry.note ? toQString(*entry.note) : QString());
    note_->setVisible(entry.note.has_value());
    // Uses the task rows' date wording for a run in the past, so both cards write dates alike.
    date_->setPlainText(TaskRow::nextRunText(entry.date));
}

// Reaches the rows that exist now; `syncTasks` passes the same signal to rows made later. Only the
// address is kept, so `onScreen` has to outlive its use by this page.
void ScheduleView::followOnScreen(const platform::observe::Published<bool>& onScreen) {
    onScreen_ = &onScreen;
    for (auto& [id, entry] : taskEntries_) entry.row->followOnScreen(onScreen);
}

// The builders create the widgets that `sync` dereferences, so all three have to run before the
// relay is connected and the first `sync` is made.
ScheduleView::ScheduleView(model::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(18);
    page->setAlignment(Qt::AlignTop);

    buildTasksCard();
    buildTemplatesCard();
    buildHistoryCard();
    page->addWidget(tasksCard_);
    page->addWidget(templatesCard_);
    page->addWidget(historyCard_);

    relay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    QObject::connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    sync();
}

ScheduleView::~ScheduleView() = default;

void ScheduleView::buildTasksCard() {
    tasksCard_ = new design::BrimCard(
        {QStringLiteral("Tasks"), std::nullopt, QStringLiteral("calendar.badge.clock"),
         QStringLiteral("Tasks run automatically on the days and times you choose."), 14},
        this);
    addTask_ = new design::BrimButton(QStringLiteral("Add task"),
                                      {design::BrimButtonKind::primary, true, false});
    addTask_->setSymbol("plus");
    tasksCard_->setAccessory(addTask_);
    // The task is made at the click, so its start date is the moment of adding and its id is new
    // each time.
    QObject::connect(addTask_, &QAbstractButton::clicked, this,
                     [this] { edit(newScheduledTask(model_.mainActor().now())); });

    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    noTasks_ =
        mutedText(QStringLiteral("No tasks yet. Add one, or start from a template below."), body);
    noTasks_->setObjectName(QStringLiteral("noTasksText"));
    column->addWidget(noTasks_);
    // A widget of its own around the rows, so that `syncTasks` can hide the whole list when the
    // text for "no tasks" takes its place.
    auto* list = new QWidget(body);
    taskList_ = new QVBoxLayout(list);
    taskList_->setContentsMargins(0, 0, 0, 0);
    taskList_->setSpacing(0);
    column->addWidget(list);
    tasksCard_->addContent(body);

    catchUp_ = new design::ToggleRow(
        {QStringLiteral("Run missed tasks after waking"),
         QStringLiteral(
             "If your Mac was asleep or off when a task was due, run it the next time it wakes."),
         std::nullopt, std::nullopt});
    catchUp_->setObjectName(QStringLiteral("catchUpRow"));
    tasksCard_->addContent(catchUp_);
    // Changes one field in a copy of the current preferences, which leaves the other settings as
    // they are.
    QObject::connect(catchUp_->toggle(), &QAbstractButton::clicked, this, [this](bool on) {
        model::AppPreferences prefs = model_.preferences.get();
        prefs.catchUpMissedTasks = on;
        model_.setPreferences(std::move(prefs));
    });
}

void ScheduleView::buildTemplatesCard() {
    templatesCard_ = new design::BrimCard(
        {QStringLiteral("Templates"), QStringLiteral("Common routines, ready to add"),
         QStringLiteral("square.on.square"), std::nullopt, 14},
        this);
    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The rows show what the templates are; the tasks they add are made afresh at each click.
    const auto shown = core::TaskTemplates::all(model_.mainActor().now());
    // The button passes on the row's position, not the task shown, so this relies on `all` giving
    // the templates in the same order at each call.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const core::ScheduledTask& t = shown[i];
        auto* row = new QWidget(body);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 9, 0, 9);
        line->setSpacing(12);
        auto* icon = new design::IconTile(TaskRow::symbol(t.action), Tone::neutral, 24, false, row);
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name =
            new design::TextLine(toQString(t.name), Typography::font(Face::semibold, 12.35),
                                 Palette::textPrimary(), row);
        auto* action =
            new design::TextLine(toQString(model::title(t.action)),
                                 Typography::font(Face::regular, 11.4), Palette::textMuted(), row);
        texts->addWidget(name);
        texts->addWidget(action);
        line->addLayout(texts, 1);
        // Stays empty here; `sync` writes the repeat rule and time, which it works out again for
        // the current day.
        auto* pill = new design::StatusPill(QString(), Tone::neutral, false, row);
        line->addWidget(pill, 0, Qt::AlignVCenter);
        auto* add = new design::BrimButton(QStringLiteral("Add"),
                                           {design::BrimButtonKind::secondary, true, false}, row);
        // The buttons all read "Add", so the accessible name says which template is meant.
        add->setAccessibleName(QStringLiteral("Add ") + toQString(t.name));
        line->addWidget(add, 0, Qt::AlignVCenter);
        QObject::connect(add, &QAbstractButton::clicked, this, [this, i] { addTemplate(i); });

        column->addWidget(row);
        // A divider stands between two rows, so the last row gets none.
        if (i + 1 < shown.size()) column->addWidget(new design::BrimDivider(body));
        templates_.push_back({row, icon, name, action, pill, add});
    }
    templatesCard_->addContent(body);
}

void ScheduleView::buildHistoryCard() {
    historyCard_ = new design::BrimCard(
        {QStringLiteral("History"), QStringLiteral("Tasks that ran or were skipped"),
         QStringLiteral("clock.arrow.circlepath"), std::nullopt, 14},
        this);
    clear_ = new design::BrimButton(QStringLiteral("Clear"),
                                    {design::BrimButtonKind::destructive, true, false});
    historyCard_->setAccessory(clear_);
    QObject::connect(clear_, &QAbstractButton::clicked, this, [this] { askToClearHistory(); });

    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    noRuns_ = mutedText(QStringLiteral("Completed tasks will appear here."), body);
    noRuns_->setObjectName(QStringLiteral("noRunsText"));
    column->addWidget(noRuns_);
    // Starts without rows; `syncHistory` adds them as runs appear and hides the whole widget while
    // there are none.
    runList_ = new QWidget(body);
    auto* runs = new QVBoxLayout(runList_);
    runs->setContentsMargins(0, 0, 0, 0);
    runs->setSpacing(0);
    column->addWidget(runList_);
    historyCard_->addContent(body);
}

TaskEditor* ScheduleView::editor() const {
    return editor_;
}

QMessageBox* ScheduleView::clearConfirmation() const {
    return confirmation_;
}

// Follows `shownTasks_` for the order on screen, since the map has an order of its own. `at` finds
// each id because `syncTasks` makes the entries before it stores the ids.
std::vector<TaskRow*> ScheduleView::taskRows() const {
    std::vector<TaskRow*> rows;
    for (const core::Uuid& id : shownTasks_) rows.push_back(taskEntries_.at(id).row);
    return rows;
}

std::vector<bool> ScheduleView::taskDividers() const {
    std::vector<bool> shown;
    for (const core::Uuid& id : shownTasks_) {
        // Asks whether the divider was itself hidden, not whether it is visible, so the answer
        // also holds while the page is not on screen.
        shown.push_back(!taskEntries_.at(id).divider->isHidden());
    }
    return shown;
}

std::vector<TaskRunRow*> ScheduleView::runRows() const {
    std::vector<TaskRunRow*> rows;
    // `runRows_` also holds spare rows left from a longer history; those are hidden and are left
    // out here.
    for (TaskRunRow* row : runRows_) {
        if (!row->isHidden()) rows.push_back(row);
    }
    return rows;
}

void ScheduleView::sync() {
    syncTasks();
    syncHistory();
    // Stays in force to the end of the method, so setting the switch sends nothing to its
    // listeners.
    QSignalBlocker block(catchUp_->toggle());
    catchUp_->toggle()->setChecked(model_.preferences.get().catchUpMissedTasks);
    const Date now = model_.mainActor().now();
    const auto calendar = core::Calendar::current();
    const auto current = core::TaskTemplates::all(now);
    // Bounded by both lengths, because the templates are made anew here while the rows date from
    // construction.
    for (std::size_t i = 0; i < templates_.size() && i < current.size(); ++i) {
        templates_[i].pill->setPlainText(toQString(model::title(current[i].repeatRule)) +
                                         QStringLiteral(" · ") +
                                         templateTimeText(current[i], now, calendar));
    }
}

// Works in a fixed order: collect the ids, drop rows whose task is gone, create or update the
// others, and lay them out again only if the sequence changed.
void ScheduleView::syncTasks() {
    // A stored list could hold one id twice; the page shows that task once, where it first
    // stands, since a row, its switch and its menu act on the id.
    std::vector<const core::ScheduledTask*> list;
    std::vector<core::Uuid> ids;
    for (const auto& task : model_.schedules().tasks.get()) {
        if (std::find(ids.begin(), ids.end(), task.id) != ids.end()) continue;
        ids.push_back(task.id);
        // Points into the model's list instead of copying the task, so the pointer is good only as
        // long as that list is not changed during this method.
        list.push_back(&task);
    }

    // Erasing gives the next position, so the iterator is advanced by hand only when an entry
    // stays.
    for (auto it = taskEntries_.begin(); it != taskEntries_.end();) {
        if (std::find(ids.begin(), ids.end(), it->first) == ids.end()) {
            // Later, not now: the row's own menu may still be on the stack (its "Delete").
            for (QWidget* gone : {static_cast<QWidget*>(it->second.row),
                                  static_cast<QWidget*>(it->second.divider)}) {
                // Taken out of the layout and hidden right away, so the task disappears at once
                // although the widget lives on until the event loop deletes it.
                taskList_->removeWidget(gone);
                gone->hide();
                gone->deleteLater();
            }
            it = taskEntries_.erase(it);
        } else {
            ++it;
        }
    }
    for (const core::ScheduledTask* task : list) {
        auto found = taskEntries_.find(task->id);
        if (found == taskEntries_.end()) {
            const core::Uuid id = task->id;
            // Captures the id, not the task, and looks it up when editing is asked for. The editor
            // so opens with the stored version, and nothing happens if the task has gone in the
            // meantime.
            auto* row = new TaskRow(model_, *task, [this, id] {
                for (const auto& t : model_.schedules().tasks.get()) {
                    if (t.id == id) return edit(t);
                }
            });
            // Needed for tasks added after `followOnScreen` was called, which reached only the
            // rows of that time.
            if (onScreen_) row->followOnScreen(*onScreen_);
            taskEntries_.emplace(id, TaskEntry{row, new design::BrimDivider});
        } else if (found->second.row->task() != *task) {
            // The row is kept when its task changes, so it holds its place in the layout; a task
            // equal to the one shown causes no work.
            found->second.row->setTask(*task);
        }
    }
    // An edit leaves the ids as they are and skips this. With A, B and C shown and B deleted, B's
    // entry is already gone and is passed over; A and C are taken out and put back, A with a
    // divider and C without.
    if (ids != shownTasks_) {
        for (const core::Uuid& id : shownTasks_) {
            if (auto found = taskEntries_.find(id); found != taskEntries_.end()) {
                taskList_->removeWidget(found->second.row);
                taskList_->removeWidget(found->second.divider);
            }
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const TaskEntry& entry = taskEntries_.at(ids[i]);
            // Adding to the layout gives a new row its parent, so it has to come before `show`,
            // which would otherwise open the row as a separate window.
            taskList_->addWidget(entry.row);
            taskList_->addWidget(entry.divider);
            entry.row->show();
            entry.divider->setVisible(i + 1 < ids.size());
        }
        // `ids` is used up here, so the lines below ask `shownTasks_` instead.
        shownTasks_ = std::move(ids);
    }
    // Outside the comparison above on purpose: at the first call without tasks both lists are
    // empty, yet the text still has to be shown and the list hidden.
    noTasks_->setVisible(shownTasks_.empty());
    taskList_->parentWidget()->setVisible(!shownTasks_.empty());
}

void ScheduleView::syncHistory() {
    const auto& history = model_.schedules().taskHistory.get();
    // Takes entries from the front of the history, at most `kShownTaskRuns` of them; a shorter
    // history is shown whole.
    const std::size_t shown = std::min(history.size(), kShownTaskRuns);
    // The page hears of every change of the model, about once a second while the dashboard is
    // open; the rows are only worked on when the runs they show changed.
    if (shownRuns_ && std::equal(history.begin(), history.begin() + static_cast<long>(shown),
                                 shownRuns_->begin(), shownRuns_->end())) {
        return;
    }
    // Holding a value, even an empty list, marks the card as drawn once. Without that difference
    // the first empty history would count as unchanged and neither the text nor the button would
    // be set.
    shownRuns_.emplace(history.begin(), history.begin() + static_cast<long>(shown));
    // Relies on `buildHistoryCard` having given this widget a vertical layout.
    auto* runs = static_cast<QVBoxLayout*>(runList_->layout());
    // The rows only grow in number. After five runs and a cleared history, five hidden rows
    // remain, and the next two runs reuse the first two.
    while (runRows_.size() < shown) {
        auto* row = new TaskRunRow(runList_);
        runs->addWidget(row);
        runRows_.push_back(row);
    }
    for (std::size_t i = 0; i < runRows_.size(); ++i) {
        if (i < shown) runRows_[i]->present(history[i]);
        runRows_[i]->setVisible(i < shown);
    }
    noRuns_->setVisible(history.empty());
    runList_->setVisible(!history.empty());
    // With nothing to clear, the button goes too, so the question cannot be asked for an empty
    // list.
    clear_->setVisible(!history.empty());
}

// Serves new tasks and stored ones alike; the id tells which, and the editor is told through
// `isNew`.
void ScheduleView::edit(const core::ScheduledTask& task) {
    // The editor is window-modal, so a second one cannot be asked for while it is open.
    if (editor_) return;
    const bool isNew = taskSave(model_.schedules().tasks.get(), task.id) == TaskSave::add;
    auto* editor = new TaskEditor(
        task, isNew, model_.hardwareModel(), [this](core::ScheduledTask built) { save(built); }, {},
        this);
    // The dialog deletes itself when it closes, so nothing here has to free it.
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor_ = editor;
    // Returns at once, without waiting for the dialog; the finished task arrives later through the
    // callback to `save`.
    editor->open();
}

// Asks `taskSave` again instead of using the answer from opening. A task deleted while its editor
// was open is then added back, not sent as an update to an id that is gone.
void ScheduleView::save(const core::ScheduledTask& task) {
    if (taskSave(model_.schedules().tasks.get(), task.id) == TaskSave::update) {
        model_.schedules().updateTask(task);
    } else {
        model_.schedules().addTask(task);
    }
    // The editor closes after the task has been handed to the schedules, so the page behind it is
    // the last thing left to follow the change.
    if (editor_) editor_->accept();
}

void ScheduleView::addTemplate(std::size_t index) {
    // Fresh templates at each click: the rows are kept, so a task taken from them would carry the
    // same id every time, and deleting one copy would delete all of them.
    auto fresh = core::TaskTemplates::all(model_.mainActor().now());
    // The click brings a row number, and the list was made just now, so the number is checked
    // against this list before use.
    if (index >= fresh.size()) return;
    model_.schedules().addTask(std::move(fresh[index]));
}

// Nothing is deleted here; the box opens without blocking and the answer comes through its signal.
void ScheduleView::askToClearHistory() {
    if (confirmation_) return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Clear the task history?"));
    box->setInformativeText(QStringLiteral("This permanently deletes the list of tasks that ran."));
    QPushButton* clear =
        box->addButton(QStringLiteral("Clear History"), QMessageBox::DestructiveRole);
    // Cancel is the default, so pressing Return does not delete the history.
    box->setDefaultButton(box->addButton(QMessageBox::Cancel));
    // Compares the button itself, so Cancel and closing by Escape leave the history alone.
    QObject::connect(box, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* b) {
        if (b == clear) clearHistory();
    });
    confirmation_ = box;
    box->open();
}

void ScheduleView::clearHistory() {
    // Touches no row; `syncHistory` hides them when the model's change reaches the page.
    model_.schedules().clearHistory();
}

}  // namespace tw::dashboard
