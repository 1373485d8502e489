/*
 * Turns one scheduled task into a sheet of controls and back into a task. The name and start date
 * are edited in a working copy of the task, the rest in a separate form. A user's change is
 * written to that state first, and syncControls() then sets the controls from it again, so the
 * state decides what is shown and widgets are not read back on save. The constructor depends on
 * its order: build the rows, load the state, sync, then connect the signals. Saving hands a newly
 * built task to the callback and leaves the sheet open; cancelling calls the other callback and
 * closes it.
 */
#include "Tidewarden/ui/dashboard/pages/TaskEditor.hpp"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <variant>

#include "Tidewarden/model/system/HighPower.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Pickers.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

using design::BrimButton;
using design::BrimButtonKind;
using design::BrimButtonStyle;
using design::Face;
using design::Palette;
using design::Typography;
using shared::PowerMode;

namespace {

constexpr int kPickerWidth = 200;

// The stepper cannot show a stored percent outside its range; the form holds what it shows, so
// that an untouched Save stores what the user saw. Clamped as a 64-bit value: a narrowing cast
// first could turn a huge stored number into one inside the range.
int shownPercent(std::int64_t stored) {
    constexpr auto range = core::ChargeSettings::limitRange;
    return static_cast<int>(std::clamp<std::int64_t>(stored, range.lowerBound, range.upperBound));
}

// The days of a weekly rule are not part of the kind; loadTask() reads them separately.
TaskEditor::RepeatKind repeatKindOf(const core::RepeatRule& rule) {
    using R = core::RepeatRule;
    using K = TaskEditor::RepeatKind;
    // One overload for each kind and no catch-all, so a kind added to the variant does not compile
    // here until it is mapped.
    struct Pick {
        K operator()(const R::Once&) const { return K::once; }
        K operator()(const R::Daily&) const { return K::daily; }
        K operator()(const R::Weekdays&) const { return K::weekdays; }
        K operator()(const R::Weekends&) const { return K::weekends; }
        K operator()(const R::Weekly&) const { return K::weekly; }
        K operator()(const R::Biweekly&) const { return K::biweekly; }
        K operator()(const R::Monthly&) const { return K::monthly; }
        K operator()(const R::Yearly&) const { return K::yearly; }
    };
    return std::visit(Pick{}, rule.value);
}

// The day is the one in the system's time zone. Rounding to the nearest millisecond keeps a start
// a hair before midnight on the day it means: in UTC, 86399.9999 s becomes 86400000 ms, the next
// day, where cutting off the fraction would give the day before.
QDate localDay(Date date) {
    return QDateTime::fromMSecsSinceEpoch(
               static_cast<qint64>(std::llround(unixSeconds(date) * 1000)))
        .date();
}

// Start of a calendar day in the user's calendar; only the day of a start date counts.
std::optional<Date> startOfDay(QDate day) {
    core::LocalDateTime local;
    local.year = day.year();
    local.month = day.month();
    local.day = day.day();
    // Empty when the calendar has no instant for these fields; the date handler then leaves the
    // stored start date alone.
    return core::Calendar::current().instant(local);
}

BrimButtonStyle dayStyle(bool selected) {
    return {selected ? BrimButtonKind::primary : BrimButtonKind::secondary, true, false};
}

design::SettingRow::Fields row(const QString& title) {
    return {title, std::nullopt, std::nullopt, std::nullopt};
}

QComboBox* picker(QWidget* parent, const QString& accessibleName) {
    auto* box = new design::BrimPopUp(parent);
    box->setFixedWidth(kPickerWidth);
    box->setAccessibleName(accessibleName);
    return box;
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can warn about a kind without
// a title.
std::string_view TaskEditor::title(ActionKind kind) {
    switch (kind) {
        case ActionKind::setLimit:
            return "Set charge limit";
        case ActionKind::topUp:
            return "Full Sail to 100%";
        case ActionKind::discharge:
            return "Discharge";
        case ActionKind::pause:
            return "Pause charging";
        case ActionKind::calibrate:
            return "Calibrate";
        case ActionKind::powerMode:
            return "Set power mode";
    }
    // Reached only for a value outside the enumerators, such as a stray integer cast to the enum;
    // the title is then empty.
    return {};
}

std::string_view TaskEditor::title(RepeatKind kind) {
    switch (kind) {
        case RepeatKind::once:
            return "Once";
        case RepeatKind::daily:
            return "Daily";
        case RepeatKind::weekdays:
            return "Weekdays";
        case RepeatKind::weekends:
            return "Weekends";
        case RepeatKind::weekly:
            return "On days";
        case RepeatKind::biweekly:
            return "Every 2 weeks";
        case RepeatKind::monthly:
            return "Monthly";
        case RepeatKind::yearly:
            return "Yearly";
    }
    return {};
}

// The form starts from its defaults, and the action overwrites only the fields it carries. A
// top-up task therefore opens with 100 percent, low on battery and automatic on the charger held
// in the hidden rows, and those are the values shown if the user switches to another action.
TaskEditor::Form TaskEditor::loadTask(const core::ScheduledTask& task, QTime now) {
    using A = core::TaskAction;
    Form form;
    std::visit(
        [&form](const auto& action) {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, A::SetLimit>) {
                form.actionKind = ActionKind::setLimit;
                form.percent = shownPercent(action.limit);
            } else if constexpr (std::is_same_v<T, A::Discharge>) {
                form.actionKind = ActionKind::discharge;
                form.percent = shownPercent(action.to);
            } else if constexpr (std::is_same_v<T, A::PowerMode>) {
                form.actionKind = ActionKind::powerMode;
                form.batteryMode = action.battery;
                form.chargerMode = action.charger;
            } else if constexpr (std::is_same_v<T, A::TopUp>) {
                form.actionKind = ActionKind::topUp;
            } else if constexpr (std::is_same_v<T, A::Calibrate>) {
                form.actionKind = ActionKind::calibrate;
            } else {
                // Takes whatever alternative no branch above names. Unlike repeatKindOf(), this
                // compiles with a new action type in the variant, so such a type needs its own
                // branch here or it opens as a pause.
                form.actionKind = ActionKind::pause;
            }
        },
        task.action.value);

    form.repeatKind = repeatKindOf(task.repeatRule);
    // For every other rule the form keeps its default day, 2 (Monday), so switching to "On days"
    // starts with Monday chosen.
    if (const auto* weekly = std::get_if<core::RepeatRule::Weekly>(&task.repeatRule.value)) {
        // A stored day outside 1…7 never runs; dropped here, an "On days" rule of only such days
        // opens with none chosen and cannot be saved until one is.
        form.days.clear();
        // The set also merges duplicates: stored days 0, 3, 3 and 8 leave just 3. The range test
        // comes before the cast, so a huge stored number cannot be narrowed into a valid day.
        for (std::int64_t day : weekly->days) {
            if (day >= 1 && day <= 7) form.days.insert(static_cast<int>(day));
        }
    }

    // Tested on the stored values, before the casts to int below.
    const bool inRange = task.hour >= 0 && task.hour <= 23 && task.minute >= 0 && task.minute <= 59;
    // One bad part replaces the whole time: a stored 8:75 opened at 14:37:52 shows 14:37, not
    // 8:00. The seconds of the current time are dropped, since a task holds only an hour and a
    // minute.
    form.time = inRange ? QTime(static_cast<int>(task.hour), static_cast<int>(task.minute))
                        : QTime(now.hour(), now.minute());
    return form;
}

// Replaces the action, the repeat rule, the hour and the minute; the name, the start date and
// whatever else the working copy holds pass through. A new task also keeps the last run it came
// with.
core::ScheduledTask TaskEditor::buildTask(core::ScheduledTask working, const Form& form,
                                          bool isNew) {
    using A = core::TaskAction;
    using R = core::RepeatRule;
    // Only the fields that belong to the chosen kind are saved. A percent set to 80 before
    // switching to a pause is not stored anywhere in the task.
    switch (form.actionKind) {
        case ActionKind::setLimit:
            working.action = A::setLimit(form.percent);
            break;
        case ActionKind::topUp:
            working.action = A::topUp();
            break;
        case ActionKind::discharge:
            working.action = A::discharge(form.percent);
            break;
        case ActionKind::pause:
            working.action = A::pause();
            break;
        case ActionKind::calibrate:
            working.action = A::calibrate();
            break;
        case ActionKind::powerMode:
            working.action = A::powerMode(form.batteryMode, form.chargerMode);
            break;
    }
    switch (form.repeatKind) {
        case RepeatKind::once:
            working.repeatRule = R::once();
            break;
        case RepeatKind::daily:
            working.repeatRule = R::daily();
            break;
        case RepeatKind::weekdays:
            working.repeatRule = R::weekdays();
            break;
        case RepeatKind::weekends:
            working.repeatRule = R::weekends();
            break;
        // An empty day set is not checked here; save() gets this far only after isValid() has
        // refused one.
        case RepeatKind::weekly:
            // A set is already in ascending order.
            working.repeatRule = R::weekly({form.days.begin(), form.days.end()});
            break;
        case RepeatKind::biweekly:
            working.repeatRule = R::biweekly();
            break;
        case RepeatKind::monthly:
            working.repeatRule = R::monthly();
            break;
        case RepeatKind::yearly:
            working.repeatRule = R::yearly();
            break;
    }
    // An invalid time, which is what a default Form holds, is saved as 07:00. Without the test,
    // QTime would return -1 for both parts.
    working.hour = form.time.isValid() ? form.time.hour() : 7;
    working.minute = form.time.isValid() ? form.time.minute() : 0;
    if (!isNew) working.lastRun.reset();
    return working;
}

// An empty name is refused in the same way as a blank one, because the search finds no character
// in either.
bool TaskEditor::isValid(const std::string& name, const Form& form) {
    // Only spaces and tabs count as blank; the name itself is saved as typed.
    const bool blank = name.find_first_not_of(" \t") == std::string::npos;
    if (blank) return false;
    // The days matter only to the weekly rule, so an empty set left over from "On days" does not
    // stop a daily task from being saved.
    return !(form.repeatKind == RepeatKind::weekly && form.days.empty());
}

std::vector<std::pair<PowerMode, QString>> TaskEditor::powerModeOptions(
    std::string_view hardwareModel) {
    std::vector<std::pair<PowerMode, QString>> options = {
        {PowerMode::automatic, QStringLiteral("Automatic")},
        {PowerMode::low, QStringLiteral("Low Power")}};
    if (model::supportsHighPowerMode(hardwareModel)) {
        options.emplace_back(PowerMode::high, QStringLiteral("High Power"));
    }
    return options;
}

// Expects a day from 1 to 7. Sunday, 1, becomes Qt's 7; Monday, 2, becomes 1; Saturday, 7, becomes
// 6.
QString TaskEditor::dayLabel(int day, const QLocale& locale) {
    // Days count from Sunday here, from Monday in Qt.
    const int qtDay = day == 1 ? 7 : day - 1;
    return design::dateNames(locale).dayName(qtDay, QLocale::NarrowFormat);
}

TaskEditor::TaskEditor(core::ScheduledTask task, bool isNew, std::string hardwareModel,
                       std::function<void(core::ScheduledTask)> onSave,
                       std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent),
      task_(std::move(task)),
      isNew_(isNew),
      hardwareModel_(std::move(hardwareModel)),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    // Set before the rows are built, because addHeadingAndName() uses the window title as its
    // heading text.
    setWindowTitle(isNew_ ? QStringLiteral("New task") : QStringLiteral("Edit task"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    // These four calls create all the controls, in their order down the sheet. The control
    // pointers have no initial value, so syncControls() and connectControls() may run only after
    // the last of them.
    addHeadingAndName(column);
    addActionRows(column);
    addScheduleRows(column);
    addButtons(column);

    // The setting rows let a control shrink to its least width; the pickers keep theirs.
    for (QComboBox* box : {action_, battery_, charger_, repeat_}) box->setFixedWidth(kPickerWidth);

    // Loading: the form from the task, then every control from the form, silently.
    form_ = loadTask(task_, QTime::currentTime());
    // Only the day is shown. The working copy keeps its exact start instant until the user picks
    // another day.
    shownStartDay_ = localDay(task_.startDate);
    syncControls();

    // Connected after the controls are built and filled, so that a value moved while building, as
    // setRange() can do to the stepper, does not reach the form.
    connectControls();
}

void TaskEditor::addHeadingAndName(QVBoxLayout* column) {
    auto* heading =
        new design::TextLine(windowTitle(), Typography::heading(), Palette::textPrimary(), this);
    column->addWidget(heading);

    auto* nameBlock = new QVBoxLayout();
    nameBlock->setSpacing(6);
    nameBlock->addWidget(new design::TextLine(QStringLiteral("Name"), Typography::labelSmall(),
                                              Palette::textSecondary(), this));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("nameField"));
    name_->setPlaceholderText(QStringLiteral("Name"));
    name_->setFont(Typography::base());
    name_->setFixedHeight(38);
    // The style sheet set below draws the border instead.
    name_->setFrame(false);
    styleNameField();
    nameBlock->addWidget(name_);
    column->addLayout(nameBlock);
}

void TaskEditor::addActionRows(QVBoxLayout* column) {
    action_ = picker(this, QStringLiteral("Action"));
    // The kind travels as item data, so the handlers and syncControls() look it up by value and do
    // not depend on the order of the entries.
    for (ActionKind kind : allActionKinds) {
        action_->addItem(toQString(title(kind)), static_cast<int>(kind));
    }
    column->addWidget(new design::SettingRow(row(QStringLiteral("Action")), action_, this));

    percent_ = new design::BrimStepper(this);
    percent_->setObjectName(QStringLiteral("percentStepper"));
    // The same range shownPercent() clamps to, so a percent loaded from a task is shown unchanged.
    percent_->setRange(core::ChargeSettings::limitRange.lowerBound,
                       core::ChargeSettings::limitRange.upperBound);
    percent_->setSingleStep(percentStep);
    percent_->setSuffix(QStringLiteral("%"));
    percent_->setFont(Typography::font(Face::semibold, 12.35));
    percent_->setAccessibleName(QStringLiteral("Percent"));
    // "Limit" is only the first title; updateVisibility() changes it to "Discharge to" when that
    // action is chosen. The percent row and the two mode rows are all built here, and the action
    // decides which are visible.
    percentRow_ = new design::SettingRow(row(QStringLiteral("Limit")), percent_, this);
    percentRow_->setObjectName(QStringLiteral("percentRow"));
    column->addWidget(percentRow_);

    battery_ = picker(this, QStringLiteral("On battery"));
    battery_->setObjectName(QStringLiteral("batteryModePicker"));
    charger_ = picker(this, QStringLiteral("On charger"));
    charger_->setObjectName(QStringLiteral("chargerModePicker"));
    for (const auto& [mode, label] : powerModeOptions(hardwareModel_)) {
        battery_->addItem(label, static_cast<int>(mode));
        charger_->addItem(label, static_cast<int>(mode));
    }
    batteryRow_ = new design::SettingRow(row(QStringLiteral("On battery")), battery_, this);
    chargerRow_ = new design::SettingRow(row(QStringLiteral("On charger")), charger_, this);
    column->addWidget(batteryRow_);
    column->addWidget(chargerRow_);
}

void TaskEditor::addScheduleRows(QVBoxLayout* column) {
    repeat_ = picker(this, QStringLiteral("Repeat"));
    repeat_->setObjectName(QStringLiteral("repeatPicker"));
    for (RepeatKind kind : allRepeatKinds) {
        repeat_->addItem(toQString(title(kind)), static_cast<int>(kind));
    }
    column->addWidget(new design::SettingRow(row(QStringLiteral("Repeat")), repeat_, this));

    // A widget of its own rather than a bare layout, so the seven buttons can be hidden together.
    daysRow_ = new QWidget(this);
    daysRow_->setObjectName(QStringLiteral("dayButtons"));
    auto* days = new QHBoxLayout(daysRow_);
    days->setContentsMargins(0, 0, 0, 0);
    days->setSpacing(6);
    days->addStretch(1);
    for (int d = 1; d <= 7; ++d) {
        auto* button = new BrimButton(dayLabel(d), dayStyle(false), daysRow_);
        button->setObjectName(QStringLiteral("dayButton%1").arg(d));
        // Narrow names can repeat, as T does for Tuesday and Thursday in English, so a screen
        // reader gets the full name.
        button->setAccessibleName(
            design::dateNames(locale()).dayName(d == 1 ? 7 : d - 1, QLocale::LongFormat));
        connect(button, &QAbstractButton::clicked, this, [this, d] {
            // erase() returns how many days it removed, and 0 means the day was not chosen yet.
            // From Monday alone, clicking Tuesday gives {2, 3}; clicking Monday instead leaves the
            // set empty, which disables Save.
            if (!form_.days.erase(d)) form_.days.insert(d);
            syncControls();
        });
        // Day d must sit at index d - 1; syncControls() finds the buttons that way.
        dayButtons_.push_back(button);
        days->addWidget(button);
    }
    days->addStretch(1);
    column->addWidget(daysRow_);

    // The date in the user's order with the year written out; the calendar drops down.
    date_ = new design::BrimDateField(this);
    date_->setAccessibleName(QStringLiteral("Date"));
    dateRow_ = new design::SettingRow(row(QStringLiteral("Starts")), date_, this);
    dateRow_->setObjectName(QStringLiteral("dateRow"));
    column->addWidget(dateRow_);

    time_ = new design::BrimTimeField(this);
    time_->setObjectName(QStringLiteral("timePicker"));
    time_->setAccessibleName(QStringLiteral("Time"));
    column->addWidget(new design::SettingRow(row(QStringLiteral("Time")), time_, this));
}

void TaskEditor::addButtons(QVBoxLayout* column) {
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ =
        new BrimButton(QStringLiteral("Cancel"), {BrimButtonKind::secondary, false, false}, this);
    cancel_->setObjectName(QStringLiteral("cancelButton"));
    save_ = new BrimButton(isNew_ ? QStringLiteral("Add Task") : QStringLiteral("Save"),
                           {BrimButtonKind::primary, false, false}, this);
    save_->setObjectName(QStringLiteral("saveButton"));
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);
}

void TaskEditor::connectControls() {
    // textEdited reports typing but not setText(), and activated, used by the pickers below,
    // reports a user's choice but not setCurrentIndex().
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        task_.name = text.toStdString();
        syncControls();
    });
    connect(action_, &QComboBox::activated, this, [this](int index) {
        form_.actionKind = static_cast<ActionKind>(action_->itemData(index).toInt());
        syncControls();
    });
    // valueChanged, like dateChanged and timeChanged below, is also emitted when code sets the
    // value, so these three handlers rely on the signal blockers in syncControls().
    connect(percent_, &QSpinBox::valueChanged, this, [this](int value) {
        form_.percent = value;
        syncControls();
    });
    connect(battery_, &QComboBox::activated, this, [this](int index) {
        form_.batteryMode = static_cast<PowerMode>(battery_->itemData(index).toInt());
        syncControls();
    });
    connect(charger_, &QComboBox::activated, this, [this](int index) {
        form_.chargerMode = static_cast<PowerMode>(charger_->itemData(index).toInt());
        syncControls();
    });
    connect(repeat_, &QComboBox::activated, this, [this](int index) {
        form_.repeatKind = static_cast<RepeatKind>(repeat_->itemData(index).toInt());
        syncControls();
    });
    connect(date_, &QDateEdit::dateChanged, this, [this](QDate day) {
        // Keeps the start instant while the day is the same. A start on 15 March at 14:20 stays
        // exactly that if untouched; choosing the 16th and then the 15th again stores the start of
        // the 15th.
        if (day == shownStartDay_) return;
        // The working copy and the shown day change together or not at all. If the day has no
        // instant, both stay, and the sync below puts the previous day back in the field.
        if (auto start = startOfDay(day)) {
            task_.startDate = *start;
            shownStartDay_ = day;
        }
        syncControls();
    });
    connect(time_, &QTimeEdit::timeChanged, this, [this](QTime time) {
        form_.time = time;
        syncControls();
    });
    connect(cancel_, &QAbstractButton::clicked, this, &TaskEditor::reject);
    connect(save_, &QAbstractButton::clicked, this, &TaskEditor::save);
}

bool TaskEditor::canSave() const {
    return isValid(task_.name, form_);
}

void TaskEditor::save() {
    // Checked here as well as through the button's enabled state, because the Return key calls
    // save() directly.
    if (!canSave()) return;
    // buildTask() works on a copy, so the state behind the sheet is unchanged if the page keeps it
    // open.
    if (onSave_) onSave_(buildTask(task_, form_, isNew_));
}

void TaskEditor::reject() {
    // Runs while the sheet is still open. The callback must not delete the sheet outright, because
    // QDialog::reject() is called on it next.
    if (onCancel_) onCancel_();
    QDialog::reject();
}

void TaskEditor::keyPressEvent(QKeyEvent* event) {
    // Enter on the number pad arrives with KeypadModifier, so both cases count as a plain key
    // press. Other keys and combinations go on to QDialog, which turns Escape into reject().
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            // The default action: saves only while the form is valid, and never closes the
            // sheet by itself (the page does that after storing the task).
            save();
            // Accepted even when save() refused, so Return on an invalid form ends here and does
            // not reach QDialog's own handling of a default button.
            event->accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void TaskEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::raised().resolve(this));
}

void TaskEditor::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // The name field's style sheet holds fixed colour values, so it has to be written again when
    // the palette changes. The background needs no such step, as paintEvent() resolves its colour
    // on every paint.
    if (event->type() == QEvent::PaletteChange) styleNameField();
}

void TaskEditor::styleNameField() {
    // HexRgb writes #RRGGBB without alpha, so a translucent colour would appear opaque in the
    // field.
    const auto hex = [this](const design::Color& color) {
        return color.resolve(this).name(QColor::HexRgb);
    };
    name_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; "
                       "border-radius: 9px; padding: 0 11px; color: %3; }")
            .arg(hex(Palette::card()), hex(Palette::strokeStrong()), hex(Palette::textPrimary())));
}

void TaskEditor::syncControls() {
    // Without the blockers, setValue(), setDate() and setTime() would run the handlers, which call
    // this method again. They last until the method returns.
    const QSignalBlocker blockName(name_), blockAction(action_), blockPercent(percent_),
        blockBattery(battery_), blockCharger(charger_), blockRepeat(repeat_), blockDate(date_),
        blockTime(time_);
    const QString name = QString::fromStdString(task_.name);
    // setText() moves the cursor to the end. As this runs after each keystroke, setting the text
    // every time would throw the cursor out of the middle of a name being edited.
    if (name_->text() != name) name_->setText(name);
    action_->setCurrentIndex(action_->findData(static_cast<int>(form_.actionKind)));
    percent_->setValue(form_.percent);
    // A mode this Mac does not offer stays in the form, shown as no choice, and is saved as it
    // was.
    battery_->setCurrentIndex(battery_->findData(static_cast<int>(form_.batteryMode)));
    // findData() returns -1 for a mode that is not in the list, and index -1 shows the picker with
    // nothing selected.
    charger_->setCurrentIndex(charger_->findData(static_cast<int>(form_.chargerMode)));
    repeat_->setCurrentIndex(repeat_->findData(static_cast<int>(form_.repeatKind)));
    for (int d = 1; d <= 7; ++d) dayButtons_.at(d - 1)->setStyle(dayStyle(form_.days.contains(d)));
    // Differs after a day was turned down by the date handler, and when the sheet first opens.
    if (date_->date() != shownStartDay_) date_->setDate(shownStartDay_);
    if (time_->time() != form_.time) time_->setTime(form_.time);
    updateVisibility();
}

// Hiding a row leaves its value in the form, so going from a limit of 80 to a pause and back shows
// 80 again. Limit and discharge share one percent: the same 80 appears under "Discharge to".
void TaskEditor::updateVisibility() {
    const bool percentShown =
        form_.actionKind == ActionKind::setLimit || form_.actionKind == ActionKind::discharge;
    percentRow_->setVisible(percentShown);
    percentRow_->titleLine()->setPlainText(form_.actionKind == ActionKind::discharge
                                               ? QStringLiteral("Discharge to")
                                               : QStringLiteral("Limit"));
    const bool modesShown = form_.actionKind == ActionKind::powerMode;
    batteryRow_->setVisible(modesShown);
    chargerRow_->setVisible(modesShown);
    daysRow_->setVisible(form_.repeatKind == RepeatKind::weekly);
    dateRow_->titleLine()->setPlainText(
        form_.repeatKind == RepeatKind::once ? QStringLiteral("Date") : QStringLiteral("Starts"));
    // The handlers all end in syncControls(), which ends here, so the button follows each edit to
    // the name, the rule or the days.
    save_->setEnabled(canSave());
}

}  // namespace tw::dashboard
