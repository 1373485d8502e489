/*
 * Draws one scheduled task and turns clicks on it into calls on the model. The row keeps a copy of
 * the task; each refresh works out the next run for the current moment and hands both to a child
 * display, which fills its widgets. The row handles clicks on the display's switch and menu, and
 * looks the task up again by id before changing or running it. A timer repeats the refresh while
 * two flags both hold: one set by show and hide events, the other by an observed on-screen value.
 */
#include "Tidewarden/ui/dashboard/pages/TaskRow.hpp"

#include <QAction>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <variant>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/ui/dashboard/pages/HealthInsightCard.hpp"
#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "core/schedule/ScheduleCalculator.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

using design::Face;
using design::Palette;
using design::Tone;
using design::Typography;

namespace {

// How often the next-run text is worked out again while the row is shown, so a run that has
// passed gives way to the one after it.
constexpr int kClockMs = 30'000;

}  // namespace

// The visitor has one overload per kind of action and no catch-all, so a kind added to the variant
// stops the build until it gets an icon here.
std::string TaskRow::symbol(const core::TaskAction& action) {
    using A = core::TaskAction;
    struct Pick {
        std::string operator()(const A::SetLimit&) const { return "slider.horizontal.3"; }
        std::string operator()(const A::TopUp&) const { return "arrow.up.to.line"; }
        std::string operator()(const A::Discharge&) const { return "arrow.down.to.line"; }
        std::string operator()(const A::Calibrate&) const { return "dial.medium"; }
        std::string operator()(const A::Pause&) const { return "pause.fill"; }
        std::string operator()(const A::PowerMode&) const {
            return "gauge.with.dots.needle.67percent";
        }
    };
    return std::visit(Pick{}, action.value);
}

std::optional<Date> TaskRow::shownNextRun(const core::ScheduledTask& task, Date now,
                                          const core::Calendar& calendar) {
    if (!task.enabled) return std::nullopt;
    return core::ScheduleCalculator::nextRun(task, now, calendar);
}

QString TaskRow::nextRunText(Date date, const QLocale& locale) {
    // Seconds are rounded to whole milliseconds, not cut off: 12.3456 s is 12345.6 and becomes
    // 12346. The result is in the local time zone, and both the date and the time below are taken
    // from it.
    const auto local =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds(date) * 1000)));
    const QString day =
        design::dateNames(locale).toString(local.date(), design::dayMonthYearPattern(locale));
    return day + QStringLiteral(", ") + design::shortTimeText(local.time(), locale);
}

TaskRowDisplay::TaskRowDisplay(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(12);

    icon_ = new design::IconTile("slider.horizontal.3", Tone::primary, 26, false, this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    name_ = new design::TextLine(QString(), Typography::font(Face::semibold, 12.825),
                                 Palette::textPrimary(), this);
    action_ = new design::TextLine(QString(), Typography::font(Face::regular, 11.4),
                                   Palette::textMuted(), this);
    texts->addWidget(name_);
    texts->addWidget(action_);
    // The only stretch in the row: spare width goes to the texts, so the pill, time, switch and
    // menu stay at the right edge.
    row->addLayout(texts, 1);

    pill_ = new design::StatusPill(QString(), Tone::neutral, false, this);
    row->addWidget(pill_, 0, Qt::AlignVCenter);

    nextRun_ = new design::TabularLabel(this);
    nextRun_->setFont(Typography::font(Face::regular, 11.4));
    nextRun_->setColor(Palette::textMuted());
    design::setPlainToolTip(nextRun_, QStringLiteral("Next run"));
    row->addWidget(nextRun_, 0, Qt::AlignVCenter);

    switch_ = new design::BrimSwitch(QString(), this);
    switch_->setCheckable(true);
    row->addWidget(switch_, 0, Qt::AlignVCenter);

    menuButton_ = new QToolButton(this);
    menuButton_->setAutoRaise(true);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    menuButton_->setFont(design::SymbolIcon::font(14));
    if (auto glyph = design::SymbolIcon::glyph("ellipsis")) {
        menuButton_->setText(QString(QChar(*glyph)));
    }
    menuButton_->setAccessibleName(QStringLiteral("Task actions"));
    // `setMenu` takes no ownership, so the button as parent is what deletes the menu.
    auto* menu = new QMenu(menuButton_);
    edit_ = menu->addAction(QStringLiteral("Edit…"));
    runNow_ = menu->addAction(QStringLiteral("Run Now"));
    menu->addSeparator();
    delete_ = menu->addAction(QStringLiteral("Delete"));
    menuButton_->setMenu(menu);
    row->addWidget(menuButton_, 0, Qt::AlignVCenter);
}

void TaskRowDisplay::present(const core::ScheduledTask& task, std::optional<Date> nextRun) {
    icon_->setSymbol(TaskRow::symbol(task.action));
    icon_->setTone(task.enabled ? Tone::primary : Tone::neutral);
    name_->setPlainText(toQString(task.name));
    action_->setPlainText(toQString(model::title(task.action)));
    pill_->setPlainText(toQString(model::title(task.repeatRule)));
    nextRun_->setPlainText(nextRun ? TaskRow::nextRunText(*nextRun) : QString());
    nextRun_->setVisible(nextRun.has_value());
    {
        // `setChecked` would emit `toggled`, and a refresh must not look like a user's change to a
        // listener.
        const QSignalBlocker block(switch_);
        switch_->setChecked(task.enabled);
    }
    switch_->setAccessibleName(QStringLiteral("Enable ") + toQString(task.name));
}

// `isHidden` tells whether the label itself was hidden, so the answer is right even while the row
// or its window is not on screen; `isVisible` would be false then.
QString TaskRowDisplay::nextRunShown() const {
    return nextRun_->isHidden() ? QString() : nextRun_->text();
}

TaskRow::TaskRow(model::AppModel& model, core::ScheduledTask task, std::function<void()> edit,
                 QWidget* parent)
    : QWidget(parent),
      model_(model),
      task_(std::move(task)),
      onEdit_(std::move(edit)),
      display_(new TaskRowDisplay(this)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(display_);

    // The row's copy may be older than the list (an old last run would make the task due
    // again), so the switch changes only `enabled` of the task as stored now.
    connect(enableSwitch(), &QAbstractButton::clicked, this, [this](bool on) {
        auto current = stored();
        if (!current) return;
        current->enabled = on;
        model_.schedules().updateTask(*current);
    });
    connect(editAction(), &QAction::triggered, this, [this] {
        if (onEdit_) onEdit_();
    });
    // The run is the model's own task on its executor, with a copy of the task as stored; the
    // row may be gone before it ends.
    connect(runNowAction(), &QAction::triggered, this, [this] {
        auto current = stored();
        if (!current) return;
        auto& executor = model_.mainActor();
        platform::async::spawn(executor, model_.schedules().runTask(*current, executor.now()));
    });
    connect(deleteAction(), &QAction::triggered, this,
            [this] { model_.schedules().deleteTasks(task_.id); });

    // The timer must exist before the first show event, since `runClock` uses it unchecked; it is
    // started there, not here.
    clock_ = new QTimer(this);
    clock_->setInterval(kClockMs);
    connect(clock_, &QTimer::timeout, this, &TaskRow::refresh);
    refresh();
}

bool TaskRow::clockRunning() const {
    return clock_->isActive();
}

void TaskRow::followOnScreen(const platform::observe::Published<bool>& onScreen) {
    // Told before the value is stored; acted on once this turn is over.
    onScreenObserver_ = onScreen.subscribe([this](bool now) {
        // The row is the context object, so Qt drops a queued call if the row is destroyed first.
        // Queued calls keep their order, so the last value told is the last applied.
        QMetaObject::invokeMethod(
            this, [this, now] { onScreenChanged(now); }, Qt::QueuedConnection);
    });
    onScreenChanged(onScreen.get());
}

// `onScreen_` starts true, so a row that follows nothing depends on being shown alone.
void TaskRow::onScreenChanged(bool onScreen) {
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    // A run may have passed while nobody looked.
    if (onScreen_ && shown_) refresh();
    runClock();
}

// Whichever flag turns true last does the refresh: a row shown while off screen stays as it is,
// and `onScreenChanged` refreshes it later.
void TaskRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shown_ = true;
    // A run may have passed while the row was away.
    if (onScreen_) refresh();
    runClock();
}

void TaskRow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shown_ = false;
    runClock();
}

// Called after either flag changes, and the one place that starts or stops the timer. A running
// timer is left alone because `start` would begin its interval anew: called 20 s into the 30 s, it
// would put the next refresh off to 50 s.
void TaskRow::runClock() {
    if (!shown_ || !onScreen_)
        clock_->stop();
    else if (!clock_->isActive())
        clock_->start();
}

void TaskRow::setTask(core::ScheduledTask task) {
    task_ = std::move(task);
    refresh();
}

// Returns a copy, so a caller can change it freely and the list sees nothing until `updateTask`.
std::optional<core::ScheduledTask> TaskRow::stored() const {
    for (const auto& t : model_.schedules().tasks.get()) {
        if (t.id == task_.id) return t;
    }
    return std::nullopt;
}

// Draws the row's own copy rather than the stored task; `setTask` is what brings the copy up to
// date.
void TaskRow::refresh() {
    display_->present(task_,
                      shownNextRun(task_, model_.mainActor().now(), core::Calendar::current()));
}

}  // namespace tw::dashboard
