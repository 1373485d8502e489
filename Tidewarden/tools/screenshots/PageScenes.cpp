// The history and health pages and the schedule page's task row and editor, drawn from
// made-up but plausible values: a laptop held at its limit overnight and used on battery by
// day.

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLayout>
#include <QLocale>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/charts/ChartView.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/dashboard/pages/HealthPage.hpp"
#include "Tidewarden/ui/dashboard/pages/HistoryPage.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskEditor.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskRow.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Pickers.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "core/schedule/ScheduleCalculator.hpp"

namespace tw::screenshots {
namespace {

using dashboard::HealthDisplay;
using dashboard::HealthInsightCard;
using dashboard::HistoryDisplay;
using dashboard::TaskEditor;
using dashboard::TaskRow;
using dashboard::TaskRowDisplay;

constexpr int kPageWidth = 880;

Date dateOf(const QDateTime& at) {
    return dateFromUnixSeconds(static_cast<double>(at.toSecsSinceEpoch()));
}

std::unique_ptr<QWidget> page(QWidget* content, int width = kPageWidth) {
    auto widget = std::make_unique<QWidget>();
    widget->setFixedWidth(width);
    auto* column = new QVBoxLayout(widget.get());
    column->setContentsMargins(18, 18, 18, 18);
    column->addWidget(content);
    content->setParent(widget.get());
    return widget;
}

// One reading every 28 minutes for a week up to `now`.
std::vector<core::BatterySample> week(const SceneContext& context) {
    std::vector<core::BatterySample> out;
    const int count = 7 * 24 * 60 / 28;
    const Date end = dateOf(context.now);
    double level = 64;
    for (int i = 0; i < count; ++i) {
        const Date at = addSeconds(end, -(count - 1 - i) * 28 * 60.0);
        const int hour = static_cast<int>(std::fmod(unixSeconds(at) / 3600, 24));
        const bool night = hour < 7 || hour >= 22;
        const double wobble = std::sin(i * 1.3) * 0.7 + std::sin(i * 0.27) * 0.5;
        core::BatterySample s;
        s.timestamp = at;
        s.isPluggedIn = night;
        if (night) {
            level = std::min(80.0, level + 7);
            s.systemPowerW = 1.5;
        } else {
            level = std::max(18.0, level - 1.9 - 0.4 * wobble);
            s.systemPowerW = 11 + 5 * wobble + (i % 13 == 0 ? 8 : 0);
        }
        s.percent = static_cast<std::int64_t>(std::lround(level));
        s.temperatureC = 29.5 + (night ? 0 : 3.5) + wobble;
        out.push_back(s);
    }
    return out;
}

std::vector<core::DailyHealth> year(const SceneContext& context) {
    std::vector<core::DailyHealth> out;
    const Date end = dateOf(context.now);
    for (int i = 0; i < 120; ++i) {
        core::DailyHealth d;
        d.day = addSeconds(end, -(119 - i) * 86400.0);
        d.healthPercent = 96.4 - i * 0.025 + std::sin(i * 0.9) * 0.15 - (i > 80 ? 0.9 : 0);
        d.macOSHealthPercent = i < 95 ? 97 : 96;
        out.push_back(d);
    }
    return out;
}

core::BatterySnapshot reading() {
    core::BatterySnapshot s;
    s.voltageV = 12.482;
    s.amperageA = -0.8427;
    s.nominalCapacity = 4382;
    s.rawPercent = 79.62;
    s.cycleCount = 212;
    s.designCycleCount = 1000;
    s.serial = "F8Y2431001FQ0LKAX";
    return s;
}

core::HealthInsight insight(const SceneContext& context, core::HealthCause cause, double warm,
                            double high) {
    core::HealthInsight in;
    in.cause = std::move(cause);
    in.firstDay = addSeconds(dateOf(context.now), -29 * 86400.0);
    in.factors.recordedHours = 412.6;
    in.factors.warmHours = warm;
    in.factors.warmChargingHours = warm / 3;
    in.factors.highChargeHours = high;
    in.factors.heldBelowFullHours = 188.4;
    in.factors.cyclesAdded = 9;
    return in;
}

std::unique_ptr<QWidget> health(const SceneContext&, std::optional<core::HealthInsight> in,
                                std::optional<core::BatterySnapshot> snapshot,
                                std::vector<core::DailyHealth> points) {
    auto* display = new HealthDisplay();
    display->trendChart()->view()->setTimeZone(QTimeZone::utc());
    display->present(points, {std::move(in), std::move(snapshot), 35, 80});
    return page(display);
}

core::ScheduledTask task(const SceneContext& context, const char* name, core::TaskAction action,
                         core::RepeatRule rule, int hour, bool enabled = true) {
    core::ScheduledTask t;
    t.id = core::Uuid::random();
    t.name = name;
    t.action = std::move(action);
    t.repeatRule = std::move(rule);
    t.hour = hour;
    t.startDate = addSeconds(dateOf(context.now), -3 * 86400.0);
    t.enabled = enabled;
    return t;
}

std::unique_ptr<QWidget> editor(core::ScheduledTask t, bool isNew, const char* mac,
                                std::function<void(TaskEditor&)> adjust = {}) {
    auto widget = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(widget.get());
    // The sheet over the page behind it.
    column->setContentsMargins(24, 24, 24, 24);
    auto* sheet = new TaskEditor(std::move(t), isNew, mac, {}, {}, widget.get());
    // Drawn in place rather than as its own window.
    sheet->setWindowFlags(Qt::Widget);
    if (adjust) adjust(*sheet);
    column->addWidget(sheet);
    return widget;
}

}  // namespace

std::unique_ptr<QWidget> historyWeekScene(const SceneContext& context) {
    auto* display = new HistoryDisplay(HistoryDisplay::Range::week);
    for (auto* view : {display->levelChart()->view(), display->powerChart()->view(),
                       display->temperatureChart()->view()}) {
        view->setTimeZone(QTimeZone::utc());
    }
    display->present(week(context), 80, 35,
                     model::HistoryLoader::gapSeconds(model::HistoryLoader::Range::week));
    return page(display);
}

// The week with two holes the history never saw (the application closed for 132 minutes, then
// for nine hours), and the last hours held just above the limit, where the limit's label stood.
std::unique_ptr<QWidget> historyGapScene(const SceneContext& context) {
    auto* display = new HistoryDisplay(HistoryDisplay::Range::week);
    for (auto* view : {display->levelChart()->view(), display->powerChart()->view(),
                       display->temperatureChart()->view()}) {
        view->setTimeZone(QTimeZone::utc());
    }
    auto samples = week(context);
    const double end = unixSeconds(dateOf(context.now));
    const auto closed = [&](double fromHoursAgo, double minutes) {
        const double from = end - fromHoursAgo * 3600;
        std::erase_if(samples, [&](const core::BatterySample& s) {
            const double t = unixSeconds(s.timestamp);
            return t > from && t < from + minutes * 60;
        });
    };
    closed(4.5 * 24, 132);
    closed(2.5 * 24, 9 * 60);
    for (auto& s : samples) {
        if (unixSeconds(s.timestamp) > end - 5 * 3600) {
            s.percent = 82;
            s.isPluggedIn = true;
        }
    }
    display->present(samples, 80, 35,
                     model::HistoryLoader::gapSeconds(model::HistoryLoader::Range::week));
    return page(display);
}

std::unique_ptr<QWidget> historyEmptyScene(const SceneContext&) {
    return page(new HistoryDisplay(HistoryDisplay::Range::month));
}

std::unique_ptr<QWidget> healthGoodScene(const SceneContext& context) {
    core::CapacityStep step{addSeconds(dateOf(context.now), -9 * 86400.0), 4520, 4431, 4790};
    auto in = insight(context, core::HealthCause::remeasured(step), 12.5, 30.1);
    in.macOSChange = core::MacOSHealthChange{addSeconds(dateOf(context.now), -5 * 86400.0), 97, 96};
    return health(context, in, reading(), year(context));
}

std::unique_ptr<QWidget> healthWearingScene(const SceneContext& context) {
    auto in = insight(context, core::HealthCause::gradualWear(), 61.8, 140.2);
    in.macOSChange = core::MacOSHealthChange{addSeconds(dateOf(context.now), -5 * 86400.0), 97, 96};
    return health(context, in, reading(), year(context));
}

std::unique_ptr<QWidget> healthTooLittleScene(const SceneContext& context) {
    auto in = insight(context, core::HealthCause::notEnoughHistory(), 0.4, 2.1);
    in.factors.recordedHours = 6.2;
    in.factors.heldBelowFullHours = 3.5;
    in.factors.cyclesAdded = 0;
    in.firstDay = dateOf(context.now);
    auto points = year(context);
    points.erase(points.begin(), points.end() - 1);
    return health(context, in, reading(), points);
}

std::unique_ptr<QWidget> healthNoReadingScene(const SceneContext& context) {
    return health(context, insight(context, core::HealthCause::unchanged(), 2.0, 11.0),
                  std::nullopt, year(context));
}

std::unique_ptr<QWidget> taskRowsScene(const SceneContext& context) {
    auto* card = new design::BrimCard({QStringLiteral("Tasks"), std::nullopt,
                                       QStringLiteral("calendar.badge.clock"), std::nullopt, 14});
    auto* rows = new design::RowStack(card);
    const core::ScheduledTask tasks[] = {
        task(context, "Night limit", core::TaskAction::setLimit(80), core::RepeatRule::daily(), 22),
        task(context, "Weekend Full Charge", core::TaskAction::setLimit(100),
             core::RepeatRule::weekly({7}), 7),
        task(context, "Monday Morning Full Sail", core::TaskAction::topUp(),
             core::RepeatRule::weekly({2, 4}), 5),
        task(context, "Quiet evenings",
             core::TaskAction::powerMode(shared::PowerMode::low, shared::PowerMode::automatic),
             core::RepeatRule::weekdays(), 19),
        task(context, "Monthly Calibration with a name long enough to be cut short",
             core::TaskAction::calibrate(), core::RepeatRule::monthly(), 10, false),
    };
    const auto calendar = core::Calendar::current();
    for (const auto& t : tasks) {
        auto* row = new TaskRowDisplay(rows);
        row->present(t, TaskRow::shownNextRun(t, dateOf(context.now), calendar));
        rows->addRow(row);
    }
    card->addContent(rows);
    return page(card, 760);
}

std::unique_ptr<QWidget> taskEditorNewScene(const SceneContext& context) {
    auto t = task(context, "", core::TaskAction::setLimit(100), core::RepeatRule::daily(), 7);
    return editor(t, true, "Mac15,9");
}

std::unique_ptr<QWidget> taskEditorEditScene(const SceneContext& context) {
    auto t = task(context, "Before the commute", core::TaskAction::discharge(40),
                  core::RepeatRule::weekdays(), 6);
    t.minute = 30;
    return editor(t, false, "Mac15,9");
}

std::unique_ptr<QWidget> taskEditorPowerModeScene(const SceneContext& context) {
    auto t = task(context, "Render nights",
                  core::TaskAction::powerMode(shared::PowerMode::high, shared::PowerMode::low),
                  core::RepeatRule::once(), 21);
    return editor(t, false, "Mac16,7");
}

std::unique_ptr<QWidget> taskEditorNoDayScene(const SceneContext& context) {
    auto t = task(context, "Gym days", core::TaskAction::topUp(), core::RepeatRule::weekly({}), 6);
    return editor(t, false, "Mac15,9");
}

namespace {

// The editor in `locale`, its task starting on 18 December (two-figure day, widest month).
std::unique_ptr<QWidget> editorIn(const SceneContext& context, const QLocale& locale) {
    auto t = task(context, "Holiday full charge", core::TaskAction::topUp(),
                  core::RepeatRule::once(), 7);
    return editor(t, false, "Mac15,9", [&](TaskEditor& sheet) {
        sheet.setLocale(locale);
        if (auto* field = sheet.findChild<QDateEdit*>()) field->setDate(QDate(2026, 12, 18));
    });
}

}  // namespace

std::unique_ptr<QWidget> taskEditorBritishScene(const SceneContext& context) {
    return editorIn(context, QLocale(QLocale::English, QLocale::UnitedKingdom));
}

std::unique_ptr<QWidget> taskEditorGermanScene(const SceneContext& context) {
    return editorIn(context, QLocale(QLocale::German, QLocale::Germany));
}

std::unique_ptr<QWidget> dateFieldsInLocalesScene(const SceneContext&) {
    auto* card = new design::BrimCard(
        {QStringLiteral("Dates"), std::nullopt, QStringLiteral("calendar"), std::nullopt, 14});
    auto* rows = new design::RowStack(card);
    const QLocale locales[] = {
        QLocale(QLocale::English, QLocale::UnitedStates),
        QLocale(QLocale::English, QLocale::UnitedKingdom),
        QLocale(QLocale::German, QLocale::Germany),
        QLocale(QLocale::French, QLocale::France),
        QLocale(QLocale::Hungarian, QLocale::Hungary),
        QLocale(QLocale::Bulgarian, QLocale::Bulgaria),
        QLocale(QLocale::Japanese, QLocale::Japan),
    };
    for (const QLocale& locale : locales) {
        auto* fields = new QWidget;
        auto* line = new QHBoxLayout(fields);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* date = new design::BrimDateField;
        date->setLocale(locale);
        date->setDate(QDate(2026, 12, 18));
        auto* time = new design::BrimTimeField;
        time->setLocale(locale);
        time->setTime(QTime(23, 45));
        line->addWidget(date);
        line->addWidget(time);
        rows->addRow(new design::SettingRow(
            {locale.name(), std::nullopt, std::nullopt, std::nullopt}, fields));
    }
    card->addContent(rows);
    return page(card, 560);
}

namespace {

// The editor with one of its pickers dropped down, the list or calendar drawn in place under the
// field as it hangs there on screen.
std::unique_ptr<QWidget> editorWithOpenPicker(core::ScheduledTask t, bool calendar) {
    auto scene = editor(std::move(t), false, "Mac15,9");
    auto* sheet = scene->findChild<TaskEditor*>();
    // Room under the sheet for what drops down past its edge.
    scene->layout()->setContentsMargins(24, 24, 24, calendar ? 150 : 24);
    // Laid out at its final size now, so the drop can be placed against the field.
    scene->ensurePolished();
    scene->layout()->activate();
    scene->setFixedSize(scene->sizeHint());
    for (int pass = 0; pass < 2; ++pass) {
        if (scene->layout()) scene->layout()->activate();
        for (QWidget* child : scene->findChildren<QWidget*>()) {
            if (child->layout()) child->layout()->activate();
        }
    }

    QWidget* field = nullptr;
    QWidget* drop = nullptr;
    QSize size;
    if (calendar) {
        auto* date = sheet->datePicker();
        QCalendarWidget* month = date->calendarWidget();
        month->setSelectedDate(date->date());
        field = date;
        drop = month;
        size = month->sizeHint().expandedTo(QSize(260, 0));
    } else {
        QComboBox* box = sheet->actionPicker();
        QAbstractItemView* list = box->view();
        list->setCurrentIndex(box->model()->index(box->currentIndex(), 0));
        field = box;
        drop = list->parentWidget();
        size = QSize(box->width(), box->count() * list->sizeHintForRow(0) + 12);
    }
    drop->setParent(scene.get(), Qt::Widget);
    const QPoint under = field->mapTo(scene.get(), QPoint(0, field->height() + 4));
    // A calendar lines up with the field's trailing edge, a list with the field itself.
    const int x = calendar ? under.x() + field->width() - size.width() : under.x();
    drop->setGeometry(QRect(QPoint(x, under.y()), size));
    drop->show();
    drop->raise();
    return scene;
}

}  // namespace

std::unique_ptr<QWidget> taskEditorActionOpenScene(const SceneContext& context) {
    auto t =
        task(context, "Night limit", core::TaskAction::setLimit(80), core::RepeatRule::daily(), 22);
    return editorWithOpenPicker(t, false);
}

std::unique_ptr<QWidget> taskEditorDateOpenScene(const SceneContext& context) {
    auto t =
        task(context, "Trip to the coast", core::TaskAction::topUp(), core::RepeatRule::once(), 6);
    return editorWithOpenPicker(t, true);
}

}  // namespace tw::screenshots
