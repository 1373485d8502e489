#pragma once

// One scheduled task in the schedule page's list: what it does, how it repeats, when it runs
// next, its switch and its menu (edit, run now, delete). The page keeps one row per task id and
// hands it the task again after each change of the list.

#include <QLocale>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "core/schedule/ScheduledTask.hpp"
#include "core/time/Calendar.hpp"
#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

class QAction;
class QTimer;
class QToolButton;

namespace tw::design {
class BrimSwitch;
class IconTile;
class StatusPill;
class TextLine;
class TabularLabel;
}  // namespace tw::design

namespace tw::dashboard {

// What a task row draws, from the task and its next run: the icon tile, the name and action,
// the repeat pill, the next run, the switch and the menu. It acts on nothing by itself.
class TaskRowDisplay final : public QWidget {
  public:
    explicit TaskRowDisplay(QWidget* parent = nullptr);
    // `nextRun` is shown only when present (see TaskRow::shownNextRun).
    void present(const core::ScheduledTask& task, std::optional<Date> nextRun);

    design::BrimSwitch* enableSwitch() const { return switch_; }
    design::IconTile* iconTile() const { return icon_; }
    design::StatusPill* repeatPill() const { return pill_; }
    QString nextRunShown() const;
    QAction* editAction() const { return edit_; }
    QAction* runNowAction() const { return runNow_; }
    QAction* deleteAction() const { return delete_; }

  private:
    design::IconTile* icon_;
    design::TextLine* name_;
    design::TextLine* action_;
    design::StatusPill* pill_;
    design::TabularLabel* nextRun_;
    design::BrimSwitch* switch_;
    QToolButton* menuButton_;
    QAction* edit_;
    QAction* runNow_;
    QAction* delete_;
};

class TaskRow final : public QWidget {
  public:
    TaskRow(model::AppModel& model, core::ScheduledTask task, std::function<void()> edit,
            QWidget* parent = nullptr);

    // Shows `task` (the same id, as the list now holds it).
    void setTask(core::ScheduledTask task);
    const core::ScheduledTask& task() const { return task_; }

    // The icon of a task's action, also used by the schedule page's templates.
    static std::string symbol(const core::TaskAction& action);
    // The next run the row shows: none for a disabled task or one that will not run again.
    static std::optional<Date> shownNextRun(const core::ScheduledTask& task, Date now,
                                            const core::Calendar& calendar);
    // The locale's abbreviated date and short time of `date`.
    static QString nextRunText(Date date, const QLocale& locale = QLocale());

    TaskRowDisplay* display() const { return display_; }
    design::BrimSwitch* enableSwitch() const { return display_->enableSwitch(); }
    design::IconTile* iconTile() const { return display_->iconTile(); }
    design::StatusPill* repeatPill() const { return display_->repeatPill(); }
    // Empty text while there is no next run to show.
    QString nextRunShown() const { return display_->nextRunShown(); }
    QAction* editAction() const { return display_->editAction(); }
    QAction* runNowAction() const { return display_->runNowAction(); }
    QAction* deleteAction() const { return display_->deleteAction(); }
    // The clock that works the next run out again runs only while the row is shown and, once
    // the row follows `onScreen` (the dashboard window on screen, the screen unlocked), while
    // that holds; coming back on screen works the next run out again at once.
    void followOnScreen(const platform::observe::Published<bool>& onScreen);
    bool clockRunning() const;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void refresh();
    void onScreenChanged(bool onScreen);
    void runClock();
    // The task as the model holds it now; none once it is gone from the list.
    std::optional<core::ScheduledTask> stored() const;

    model::AppModel& model_;
    core::ScheduledTask task_;
    std::function<void()> onEdit_;
    TaskRowDisplay* display_;
    QTimer* clock_;
    bool shown_ = false;
    bool onScreen_ = true;
    platform::observe::Subscription onScreenObserver_;
};

}  // namespace tw::dashboard
