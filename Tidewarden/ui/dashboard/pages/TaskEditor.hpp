#pragma once

// The sheet that creates or changes a scheduled task. It splits the task into form state when
// it opens and builds a whole task back from it on save; it stores nothing itself. The page
// opens it with open() (window-modal over the dashboard), adds or replaces the task it is
// handed, and closes it.

#include <QDate>
#include <QDialog>
#include <QLocale>
#include <QString>
#include <QTime>
#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schedule/ScheduledTask.hpp"
#include "core/time/Calendar.hpp"
#include "shared/PowerMode.hpp"

class QComboBox;
class QDateEdit;
class QLineEdit;
class QSpinBox;
class QTimeEdit;
class QVBoxLayout;

namespace tw::design {
class BrimButton;
class SettingRow;
}  // namespace tw::design

namespace tw::dashboard {

class TaskEditor final : public QDialog {
  public:
    enum class ActionKind { setLimit, topUp, discharge, pause, calibrate, powerMode };
    enum class RepeatKind { once, daily, weekdays, weekends, weekly, biweekly, monthly, yearly };
    static constexpr std::array<ActionKind, 6> allActionKinds = {
        ActionKind::setLimit, ActionKind::topUp,     ActionKind::discharge,
        ActionKind::pause,    ActionKind::calibrate, ActionKind::powerMode};
    static constexpr std::array<RepeatKind, 8> allRepeatKinds = {
        RepeatKind::once,   RepeatKind::daily,    RepeatKind::weekdays, RepeatKind::weekends,
        RepeatKind::weekly, RepeatKind::biweekly, RepeatKind::monthly,  RepeatKind::yearly};
    static std::string_view title(ActionKind kind);
    static std::string_view title(RepeatKind kind);

    // The form apart from the name and the start date, which are edited in the task itself.
    // Days are numbered 1 (Sunday) to 7 (Saturday); the time is a time of day, never a date, so
    // a task at 02:30 stays at 02:30 on a day the clock skips that hour.
    struct Form {
        ActionKind actionKind = ActionKind::setLimit;
        int percent = 100;
        RepeatKind repeatKind = RepeatKind::daily;
        std::set<int> days{2};
        QTime time;
        shared::PowerMode batteryMode = shared::PowerMode::low;
        shared::PowerMode chargerMode = shared::PowerMode::automatic;
        bool operator==(const Form&) const = default;
    };

    // The form a task opens with; `now` is the time of day when the task's own is out of range.
    static Form loadTask(const core::ScheduledTask& task, QTime now);
    // The task saved from the working copy and the form; editing clears the last run, so the
    // task is due again by its new schedule.
    static core::ScheduledTask buildTask(core::ScheduledTask working, const Form& form, bool isNew);
    // A name of only spaces and tabs, or "On days" without a day, cannot be saved.
    static bool isValid(const std::string& name, const Form& form);
    // The modes the pickers offer on this Mac, with their labels, in order.
    static std::vector<std::pair<shared::PowerMode, QString>> powerModeOptions(
        std::string_view hardwareModel);
    // The label of weekday button d (1 = Sunday): the locale's narrow name of that day.
    static QString dayLabel(int day, const QLocale& locale = QLocale());

    // The percentage stepper offers the limit range in steps of 5.
    static constexpr int percentStep = 5;

    TaskEditor(core::ScheduledTask task, bool isNew, std::string hardwareModel,
               std::function<void(core::ScheduledTask)> onSave, std::function<void()> onCancel,
               QWidget* parent = nullptr);

    const Form& form() const { return form_; }
    const core::ScheduledTask& workingCopy() const { return task_; }
    bool canSave() const;

    QComboBox* actionPicker() const { return action_; }
    QDateEdit* datePicker() const { return date_; }

    // Escape, the close box and Cancel all end here: nothing is handed back.
    void reject() override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The form from the top down: the heading and the name; what the task does; when it runs;
    // Cancel and Save.
    void addHeadingAndName(QVBoxLayout* column);
    void addActionRows(QVBoxLayout* column);
    void addScheduleRows(QVBoxLayout* column);
    void addButtons(QVBoxLayout* column);
    // Only what the user does changes the form.
    void connectControls();
    void save();
    // Sets every control from the form and the task without emitting a change.
    void syncControls();
    void updateVisibility();
    void styleNameField();

    core::ScheduledTask task_;
    bool isNew_;
    std::string hardwareModel_;
    std::function<void(core::ScheduledTask)> onSave_;
    std::function<void()> onCancel_;
    Form form_;
    QDate shownStartDay_;

    QLineEdit* name_;
    QComboBox* action_;
    design::SettingRow* percentRow_;
    QSpinBox* percent_;
    design::SettingRow* batteryRow_;
    design::SettingRow* chargerRow_;
    QComboBox* battery_;
    QComboBox* charger_;
    QComboBox* repeat_;
    QWidget* daysRow_;
    std::vector<design::BrimButton*> dayButtons_;
    design::SettingRow* dateRow_;
    QDateEdit* date_;
    QTimeEdit* time_;
    design::BrimButton* cancel_;
    design::BrimButton* save_;
};

}  // namespace tw::dashboard
