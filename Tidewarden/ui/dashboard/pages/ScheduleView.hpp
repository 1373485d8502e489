#pragma once

// The dashboard's schedule page: the scheduled tasks with the switch for tasks missed while the
// Mac slept, the built-in templates, and the recent runs. It keeps one row per task id, opens
// the task editor as a window-modal sheet, and asks before it clears the run history. It owns
// nothing persistent: every change goes to the model at once.

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "core/schedule/ScheduledTask.hpp"
#include "core/time/Calendar.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

class QMessageBox;
class QVBoxLayout;

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimButton;
class BrimCard;
class BrimDivider;
class IconTile;
class StatusPill;
class TabularLabel;
class TextLine;
class ToggleRow;
}  // namespace tw::design

namespace tw::dashboard {

class TaskEditor;
class TaskRow;

// How many of the newest runs the history card lists.
inline constexpr std::size_t kShownTaskRuns = 30;

// The task "Add task" opens the editor with: a daily 7:00 limit of 100 %, starting `now`.
core::ScheduledTask newScheduledTask(Date now);

// Whether saving `task` from the editor adds it or replaces a stored one: decided by its id in
// `tasks` as they stand at the save, not as they stood when the editor opened.
enum class TaskSave { add, update };
TaskSave taskSave(const std::vector<core::ScheduledTask>& tasks, const core::Uuid& id);

// The time of day a template runs, today by `calendar`, in the locale's short time format. On a
// day the clock skips that time, the first time after the gap; on a day it repeats, the earlier.
QString templateTimeText(const core::ScheduledTask& task, Date now, const core::Calendar& calendar,
                         const QLocale& locale = QLocale());

// One run of a task in the history card: "Ran" or "Skipped", the task's name, the note when there
// is one, and the time of the run.
class TaskRunRow final : public QWidget {
  public:
    explicit TaskRunRow(QWidget* parent = nullptr);
    void present(const core::TaskHistoryEntry& entry);

    design::StatusPill* outcome() const { return outcome_; }
    design::TextLine* name() const { return name_; }
    // Hidden for a run without a note.
    design::TextLine* note() const { return note_; }
    design::TabularLabel* date() const { return date_; }

  private:
    design::StatusPill* outcome_;
    design::TextLine* name_;
    design::TextLine* note_;
    design::TabularLabel* date_;
};

class ScheduleView final : public QWidget {
  public:
    explicit ScheduleView(model::AppModel& model, QWidget* parent = nullptr);
    ~ScheduleView() override;

    // The rows' clocks run only while `onScreen` holds (the dashboard window on screen, the
    // screen unlocked); it must outlive the page.
    void followOnScreen(const platform::observe::Published<bool>& onScreen);
    design::BrimButton* addTaskButton() const { return addTask_; }

    // The rows shown, in list order, and whether a divider follows each.
    std::vector<TaskRow*> taskRows() const;
    std::vector<bool> taskDividers() const;

    struct TemplateRow {
        QWidget* row;
        design::IconTile* icon;
        design::TextLine* name;
        design::TextLine* action;
        design::StatusPill* pill;
        design::BrimButton* add;
    };
    const std::vector<TemplateRow>& templateRows() const { return templates_; }

    design::BrimButton* clearButton() const { return clear_; }
    // The runs shown, newest first.
    std::vector<TaskRunRow*> runRows() const;

    // The editor while it is open, else null.
    TaskEditor* editor() const;
    // The question before clearing the history while it is asked, else null.
    QMessageBox* clearConfirmation() const;

    // Opens the editor on `task`: new when the list has no task with its id.
    void edit(const core::ScheduledTask& task);
    // Shows the model's current tasks, history and preference.
    void sync();

  private:
    struct TaskEntry {
        TaskRow* row;
        design::BrimDivider* divider;
    };

    void buildTasksCard();
    void buildTemplatesCard();
    void buildHistoryCard();
    void syncTasks();
    void syncHistory();
    void addTemplate(std::size_t index);
    void save(const core::ScheduledTask& task);
    void askToClearHistory();
    void clearHistory();

    model::AppModel& model_;
    platform::qt::ChangeRelay* relay_;

    design::BrimCard* tasksCard_;
    design::BrimButton* addTask_;
    design::TextLine* noTasks_;
    QVBoxLayout* taskList_;
    std::map<core::Uuid, TaskEntry> taskEntries_;
    const platform::observe::Published<bool>* onScreen_ = nullptr;
    std::vector<core::Uuid> shownTasks_;
    design::ToggleRow* catchUp_;

    design::BrimCard* templatesCard_;
    std::vector<TemplateRow> templates_;

    design::BrimCard* historyCard_;
    design::BrimButton* clear_;
    design::TextLine* noRuns_;
    QWidget* runList_;
    std::vector<TaskRunRow*> runRows_;
    std::optional<std::vector<core::TaskHistoryEntry>> shownRuns_;

    QPointer<TaskEditor> editor_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace tw::dashboard
