/*
 * Builds the charging page's six cards and keeps their controls in step with the model. Data runs
 * in a loop: a user's action becomes an edit or a new limit that is spawned as a task on the
 * model's actor, and a change in the model comes back through the relay to sync, which sets the
 * controls from the stored settings. Sync blocks the signals of the slider, toggles and pickers
 * while it sets them, so showing a value does not start another write. The one value the page
 * holds for itself is the limit being dragged, which takes precedence on the label until the
 * slider clears it.
 */
#include "Tidewarden/ui/dashboard/pages/ChargingPane.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/ShownLevel.hpp"
#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

namespace {

using core::AfterMacOSCalibration;
using core::CalibrationSchedule;
using core::ChargeSettings;
using design::BrimCard;
using model::SettingAnchor;

// The comparison is strict: a stored limit of 49 brings up the alert, 50 does not.
constexpr int kAlertBelow = 50;

// Title and symbol are decoded as UTF-8 here, so the build methods can pass plain literals. A
// missing subtitle or help text is handed on as nullopt.
BrimCard* card(const char* title, std::optional<QString> subtitle, const char* symbol,
               std::optional<QString> help, QWidget* parent) {
    return new BrimCard({QString::fromUtf8(title), std::move(subtitle), QString::fromUtf8(symbol),
                         std::move(help), 14},
                        parent);
}

}  // namespace

QString chargeLimitText(int limit) {
    return QString::number(limit) + QLatin1Char('%');
}

bool showsLowLimitAlert(int storedLimit) {
    return storedLimit < kAlertBelow;
}

std::optional<QString> hardwarePercentDetail(const std::optional<core::BatterySnapshot>& snapshot) {
    if (!snapshot) return std::nullopt;
    // The battery's own figure keeps one decimal so that a small gap to the macOS figure stays
    // visible. The doubled percent sign in the format prints a single one.
    return QStringLiteral("macOS shows ") + toQString(present::percentText(snapshot->percent)) +
           QStringLiteral(", the battery itself reports ") +
           toQString(present::figureText("%.1f%%", snapshot->rawPercent)) + QStringLiteral(".");
}

QString lastCalibrationText(const std::optional<Date>& date, const QLocale& locale) {
    if (!date) return QStringLiteral("Never");
    // Rounds to the nearest millisecond instead of cutting off: 1.9996 s becomes 2000 ms. The
    // conversion to local time matters because the time of day is read from this value below.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(unixSeconds(*date) * 1000)))
            .toLocalTime();
    return dashboard::abbreviatedDate(*date, locale) + QStringLiteral(", ") +
           design::shortTimeText(local.time(), locale);
}

// The stepper works in doubles while the level is a whole percentage, so 5.0 is rounded and shown
// as "5%".
QString driftLevelText(double level) {
    return chargeLimitText(static_cast<int>(std::lround(level)));
}

// No decimals, which suits a stepper that moves by whole degrees: 40.0 reads "40 °C".
QString temperatureText(double celsius) {
    return toQString(present::formatNumber("%.0f °C", celsius));
}

// ---- stepper

ValueStepper::ValueStepper(double lower, double upper, double step,
                           std::function<QString(double)> text, const QString& name,
                           QWidget* parent)
    : QWidget(parent),
      lower_(lower),
      upper_(upper),
      step_(step),
      value_(lower),
      text_(std::move(text)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The formatter is called already here and again on every setValue, so it must not be empty.
    // The lower bound stands in until the owner sets a real value.
    label_ = new design::TextLine(text_(value_), design::Typography::number(),
                                  design::Palette::textPrimary(), this);
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    const design::BrimButtonStyle style{design::BrimButtonKind::secondary, true, false};
    minus_ = new design::BrimButton(QStringLiteral("−"), style, this);
    minus_->setObjectName(QStringLiteral("decrementButton"));
    plus_ = new design::BrimButton(QStringLiteral("+"), style, this);
    plus_->setObjectName(QStringLiteral("incrementButton"));
    // The visible signs do not say which value they change, so the spoken names do, as in "Drift
    // level, increase".
    minus_->setAccessibleName(name + QStringLiteral(", decrease"));
    plus_->setAccessibleName(name + QStringLiteral(", increase"));
    row->addWidget(minus_, 0, Qt::AlignVCenter);
    row->addWidget(plus_, 0, Qt::AlignVCenter);
    QObject::connect(minus_, &QAbstractButton::clicked, this, [this] { stepBy(-1); });
    QObject::connect(plus_, &QAbstractButton::clicked, this, [this] { stepBy(+1); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Run once during construction to fix the label's width and the button states. At the lower
    // bound the minus button starts disabled.
    setValue(lower);
}

// Shared by setValue and stepBy, so a button is enabled exactly when pressing it would change the
// value. In a range of 1 to 20 with step 1, going up from 20 gives 21, which is clamped back to
// 20. The lower bound must not exceed the upper one, as std::clamp requires.
double ValueStepper::next(int direction) const {
    return std::clamp(value_ + direction * step_, lower_, upper_);
}

// The value is taken as given and not clamped, so the label shows what is stored. The callback is
// not called, which lets sync use this freely without starting a write.
void ValueStepper::setValue(double value) {
    value_ = value;
    label_->setPlainText(text_(value));
    // Wide enough for the longest value in the range, so the buttons never shift.
    const QFontMetricsF metrics(design::Typography::number());
    // Only the two ends of the range are measured, so a formatter must not produce a wider text in
    // between. The width is rounded up with 2 to spare: 30.4 becomes 33.
    const qreal widest = std::max(metrics.horizontalAdvance(text_(lower_)),
                                  metrics.horizontalAdvance(text_(upper_)));
    label_->setMinimumWidth(static_cast<int>(std::ceil(widest)) + 2);
    minus_->setEnabled(next(-1) != value_);
    plus_->setEnabled(next(+1) != value_);
}

// The enabled check is needed because this method is public and can be called without going
// through the buttons, which Qt already blocks on a disabled parent.
void ValueStepper::stepBy(int direction) {
    if (!isEnabled()) return;
    const double stepped = next(direction);
    if (stepped == value_) return;
    // The stored value stays as it was until the owner calls setValue. An unset callback is
    // skipped, since calling an empty std::function throws.
    if (onStep) onStep(stepped);
}

// ---- page

ChargingPane::ChargingPane(model::AppModel& model, model::NavigationState& navigation,
                           dashboard::FocusClock clock, QWidget* parent)
    : QWidget(parent), model_(model), navigation_(navigation), clock_(std::move(clock)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kOutlineRoom, kOutlineRoom, kOutlineRoom, kOutlineRoom);
    column->setSpacing(18);
    column->setAlignment(Qt::AlignTop);

    // The cards and their controls must exist before the layout loop and the first sync below,
    // both of which use the pointers these calls fill in.
    buildLimitCard();
    buildDriftCard();
    buildHeatCard();
    buildDischargeCard();
    buildSleepCard();
    buildCalibrationCard();
    // The order of this list is the order of the cards from top to bottom.
    for (BrimCard* c :
         {limitCard_, driftCard_, heatCard_, dischargeCard_, sleepCard_, calibrationCard_}) {
        column->addWidget(c);
    }
    // Each anchored card as a whole gets its outline; sleeping and quitting has none.
    const std::pair<SettingAnchor, BrimCard*> anchored[] = {
        {SettingAnchor::chargeLimit, limitCard_},       {SettingAnchor::sailing, driftCard_},
        {SettingAnchor::heatProtection, heatCard_},     {SettingAnchor::discharge, dischargeCard_},
        {SettingAnchor::calibration, calibrationCard_},
    };
    // Keyed by anchor so that focusTarget can look the outline up later. A new card that should be
    // pointed at needs an entry in the list above.
    for (const auto& [anchor, c] : anchored) {
        targets_[anchor] = new dashboard::FocusTarget(c, anchor, navigation_, clock_);
    }

    // Connected only after all the controls are built, because sync uses them without null checks.
    // Having the page as the connection's context ends it when the page is destroyed.
    relay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    QObject::connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    // Until this call the controls hold placeholders, such as 80 on the slider and the lower
    // bounds on the steppers.
    sync();
}

ChargingPane::~ChargingPane() = default;

// Gives null for an anchor without a card here, so callers must check. Looking it up with find
// adds no empty entry to the map.
dashboard::FocusTarget* ChargingPane::focusTarget(SettingAnchor anchor) const {
    auto found = targets_.find(anchor);
    return found == targets_.end() ? nullptr : found->second;
}

void ChargingPane::buildLimitCard() {
    limitCard_ = card("Charge limit", std::nullopt, "battery.75percent",
                      QStringLiteral("Batteries age fastest when kept full. Holding around 80% "
                                     "slows that wear."),
                      this);
    limitCard_->setObjectName(QStringLiteral("limitCard"));
    auto* row = new QWidget;
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(16);
    // The 80 is only a starting position, replaced by the first sync. The range comes from
    // ChargeSettings, so the slider offers no limit outside it.
    slider_ = new design::BrimSlider(80, ChargeSettings::limitRange.lowerBound,
                                     ChargeSettings::limitRange.upperBound, row);
    slider_->setObjectName(QStringLiteral("limitSlider"));
    slider_->setAccessibleName(QStringLiteral("Charge limit"));
    line->addWidget(slider_, 1, Qt::AlignVCenter);
    limitLabel_ = new design::TextLine(QString(), design::Typography::number(),
                                       design::Palette::textPrimary(), row);
    limitLabel_->setObjectName(QStringLiteral("limitLabel"));
    limitLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A fixed width keeps the slider from changing length during a drag, when the text goes from
    // "99%" to "100%".
    limitLabel_->setFixedWidth(48);
    line->addWidget(limitLabel_, 0, Qt::AlignVCenter);
    limitCard_->addContent(row);

    // Created once and kept; showLimit only switches its visibility.
    alert_ = new design::InlineAlert(
        design::Tone::warning, "exclamationmark.triangle.fill",
        QStringLiteral("Calibrate now and then"),
        QStringLiteral("Keeping the battery low for long stretches can confuse its charge gauge. "
                       "Run a calibration every month or two."));
    alert_->setObjectName(QStringLiteral("lowLimitAlert"));
    limitCard_->addContent(alert_);

    // A draft changes just the label, while a commit goes to the model. An empty draft means that
    // no drag is in progress and the label returns to the stored limit.
    QObject::connect(slider_, &design::BrimSlider::drafted, this,
                     [this](std::optional<int> value) { setDraft(value); });
    QObject::connect(slider_, &design::BrimSlider::committed, this,
                     [this](int value) { commitLimit(value); });
}

// Registers the row with the settings field it stands for. Sync walks that map, so a toggle added
// through here is both shown and written without further code, unless it also needs a detail text
// or disabling.
design::ToggleRow* ChargingPane::addToggle(design::RowStack* stack, const QString& title,
                                           std::optional<QString> help,
                                           bool ChargeSettings::*field) {
    auto* row = new design::ToggleRow({title, std::nullopt, std::nullopt, std::move(help)});
    stack->addRow(row);
    toggles_[row] = field;
    // Qt emits clicked for a user's press but not for setChecked, so the updates made by sync do
    // not come back as edits. The member pointer picks the field: for the Heat Guard row, it sets
    // heatProtectionEnabled.
    QObject::connect(row->toggle(), &QAbstractButton::clicked, this, [this, field](bool on) {
        write([field, on](ChargeSettings& s) { s.*field = on; });
    });
    return row;
}

void ChargingPane::buildDriftCard() {
    driftCard_ = card("Drift", QStringLiteral("Let it drift a few % before recharging"), "sailboat",
                      QStringLiteral("With an 80% limit and a 5% level, charging resumes at 75%. "
                                     "This avoids constant tiny top-ups."),
                      this);
    driftCard_->setObjectName(QStringLiteral("driftCard"));
    auto* rows = new design::RowStack;
    driftRow_ = addToggle(rows, QStringLiteral("Let the battery drift before recharging"),
                          std::nullopt, &ChargeSettings::sailingEnabled);
    driftRow_->setObjectName(QStringLiteral("driftRow"));
    driftLevel_ = new ValueStepper(1, 20, 1, driftLevelText, QStringLiteral("Drift level"));
    driftLevel_->setObjectName(QStringLiteral("driftLevel"));
    // The setting is an integer, so the level is rounded; a plain cast would turn 4.9999 into 4.
    // The label moves only once the stored value comes back through sync.
    driftLevel_->onStep = [this](double level) {
        write(
            [level](ChargeSettings& s) { s.sailingLevel = static_cast<int>(std::lround(level)); });
    };
    rows->addRow(new design::SettingRow(
        {QStringLiteral("Drift level"), std::nullopt, std::nullopt, std::nullopt}, driftLevel_));
    driftCard_->addContent(rows);
}

void ChargingPane::buildHeatCard() {
    heatCard_ = card("Heat Guard", QStringLiteral("Pause charging when hot"), "thermometer.sun",
                     QStringLiteral("Charging a hot battery wears it faster. Charging resumes as "
                                    "soon as the battery is half a degree below the threshold."),
                     this);
    heatCard_->setObjectName(QStringLiteral("heatCard"));
    auto* rows = new design::RowStack;
    heatRow_ = addToggle(rows, QStringLiteral("Pause charging when the battery is warm"),
                         std::nullopt, &ChargeSettings::heatProtectionEnabled);
    heatRow_->setObjectName(QStringLiteral("heatRow"));
    // Offers 25 to 45 °C in whole degrees; at either end the matching button is disabled.
    maxTemperature_ =
        new ValueStepper(25.0, 45.0, 1.0, temperatureText, QStringLiteral("Pause charging above"));
    maxTemperature_->setObjectName(QStringLiteral("maxTemperature"));
    // The threshold is stored as a double, so unlike the drift level it needs no rounding.
    maxTemperature_->onStep = [this](double celsius) {
        write([celsius](ChargeSettings& s) { s.maxTemperatureC = celsius; });
    };
    rows->addRow(new design::SettingRow(
        {QStringLiteral("Pause charging above"), std::nullopt, std::nullopt, std::nullopt},
        maxTemperature_));
    heatCard_->addContent(rows);
}

void ChargingPane::buildDischargeCard() {
    dischargeCard_ =
        card("Discharge and accuracy", std::nullopt, "arrow.down.to.line", std::nullopt, this);
    dischargeCard_->setObjectName(QStringLiteral("dischargeCard"));
    auto* rows = new design::RowStack;
    // Kept as a member because sync also disables this toggle and explains why when the Mac cannot
    // discharge while plugged in.
    autoDischargeRow_ =
        addToggle(rows, QStringLiteral("Discharge automatically when above the limit"),
                  std::nullopt, &ChargeSettings::automaticDischarge);
    autoDischargeRow_->setObjectName(QStringLiteral("autoDischargeRow"));
    // The detail line under this row is not set here: sync fills it with the two current readings
    // and leaves it empty before the first one.
    hardwarePercentRow_ = addToggle(
        rows, QStringLiteral("Use the hardware percentage for the limit"),
        QStringLiteral("Decides charging from the battery gauge's own reading instead of the "
                       "rounded macOS value. The level shown in the app follows the same reading."),
        &ChargeSettings::useHardwarePercentage);
    hardwarePercentRow_->setObjectName(QStringLiteral("hardwarePercentRow"));
    dischargeCard_->addContent(rows);
}

void ChargingPane::buildSleepCard() {
    sleepCard_ = card("Sleep and quitting", std::nullopt, "moon",
                      QStringLiteral("macOS charges to 100% while the Mac is shut down, no app can "
                                     "prevent that."),
                      this);
    sleepCard_->setObjectName(QStringLiteral("sleepCard"));
    // These three switches need nothing beyond addToggle: sync sets them through the shared map
    // and never disables them.
    auto* rows = new design::RowStack;
    stopWhenSleepingRow_ = addToggle(rows, QStringLiteral("Stop charging when the Mac sleeps"),
                                     std::nullopt, &ChargeSettings::stopChargingWhenSleeping);
    stopWhenSleepingRow_->setObjectName(QStringLiteral("stopWhenSleepingRow"));
    awakeUntilLimitRow_ =
        addToggle(rows, QStringLiteral("Keep the Mac awake until the limit is reached"),
                  std::nullopt, &ChargeSettings::disableSleepUntilLimit);
    awakeUntilLimitRow_->setObjectName(QStringLiteral("awakeUntilLimitRow"));
    keepLimitRow_ = addToggle(rows, QStringLiteral("Keep the limit when Tidewarden quits"),
                              std::nullopt, &ChargeSettings::keepLimitWhenClosed);
    keepLimitRow_->setObjectName(QStringLiteral("keepLimitRow"));
    sleepCard_->addContent(rows);
}

void ChargingPane::buildCalibrationCard() {
    calibrationCard_ = card("Calibration", std::nullopt, "dial.medium",
                            QStringLiteral("Charges to 100%, holds an hour, discharges to 15%, "
                                           "recharges, then returns to your limit."),
                            this);
    calibrationCard_->setObjectName(QStringLiteral("calibrationCard"));
    auto* rows = new design::RowStack;

    // The enum values travel as integers inside QVariants. Sync has to wrap the stored value with
    // the same cast, or the picker would find no matching choice.
    schedule_ = new design::BrimSegmented(
        {{QVariant(static_cast<int>(CalibrationSchedule::off)), QStringLiteral("Never")},
         {QVariant(static_cast<int>(CalibrationSchedule::monthly)), QStringLiteral("Monthly")},
         {QVariant(static_cast<int>(CalibrationSchedule::biweekly)),
          QStringLiteral("Every 2 weeks")}},
        QVariant(static_cast<int>(CalibrationSchedule::off)), true);
    schedule_->setObjectName(QStringLiteral("schedulePicker"));
    // 280 pt, unless the labels need more: "Every 2 weeks" is never cut.
    schedule_->setFixedWidth(std::max(280, schedule_->sizeHint().width()));
    schedule_->setAccessibleName(QStringLiteral("Calibrate automatically"));
    // Turns the integer back into the enum before the task is spawned, so the edit carries a plain
    // value and does not depend on the picker.
    QObject::connect(schedule_, &design::BrimSegmented::picked, this, [this](const QVariant& v) {
        const auto schedule = static_cast<CalibrationSchedule>(v.toInt());
        write([schedule](ChargeSettings& s) { s.calibrationSchedule = schedule; });
    });
    // The row is kept along with its picker because the reason for a disabled schedule is shown on
    // the row.
    scheduleRow_ = new design::SettingRow(
        {QStringLiteral("Calibrate automatically"), std::nullopt, std::nullopt, std::nullopt},
        schedule_);
    scheduleRow_->setObjectName(QStringLiteral("scheduleRow"));
    rows->addRow(scheduleRow_);

    // Stays empty until the first sync writes a date or "Never". It is only a display, so nothing
    // is connected to it.
    lastCalibration_ =
        new design::TextLine(QString(), design::Typography::font(design::Face::regular, 11.875),
                             design::Palette::textMuted());
    lastCalibration_->setObjectName(QStringLiteral("lastCalibration"));
    lastCalibration_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rows->addRow(new design::SettingRow(
        {QStringLiteral("Last calibration"), std::nullopt, std::nullopt, std::nullopt},
        lastCalibration_));

    afterMacOS_ = new design::BrimSegmented(
        {{QVariant(static_cast<int>(AfterMacOSCalibration::dischargeToLimit)),
          QStringLiteral("Return to limit")},
         {QVariant(static_cast<int>(AfterMacOSCalibration::doNothing)),
          QStringLiteral("Leave it")}},
        QVariant(static_cast<int>(AfterMacOSCalibration::dischargeToLimit)), true);
    afterMacOS_->setObjectName(QStringLiteral("afterMacOSPicker"));
    // At least 240 wide, more if the labels ask for it: a hint of 200 gives 240, a hint of 262
    // gives 262.
    afterMacOS_->setFixedWidth(std::max(240, afterMacOS_->sizeHint().width()));
    afterMacOS_->setAccessibleName(QStringLiteral("After macOS charges to 100% on its own"));
    QObject::connect(afterMacOS_, &design::BrimSegmented::picked, this, [this](const QVariant& v) {
        const auto after = static_cast<AfterMacOSCalibration>(v.toInt());
        write([after](ChargeSettings& s) { s.afterMacOSCalibration = after; });
    });
    rows->addRow(new design::SettingRow({QStringLiteral("After macOS charges to 100% on its own"),
                                         std::nullopt, std::nullopt, std::nullopt},
                                        afterMacOS_));
    calibrationCard_->addContent(rows);
}

// Safe to call at any time after construction and as often as wanted, since it reads the model and
// writes only to the controls. Everything is set again on each call, with no record of what
// changed.
void ChargingPane::sync() {
    const ChargeSettings& settings = model_.engine().settings().get();
    const bool canDischarge = model_.canDischargePluggedIn.get();
    // Left empty when discharging is possible, so passing it to the rows below also removes a
    // reason shown earlier.
    const std::optional<QString> cannot =
        canDischarge ? std::nullopt
                     : std::optional(toQString(model::ChargeActions::cannotDischargeText));

    {
        QSignalBlocker block(slider_);
        // Uses the limit that present::shownLimit derives from the settings, the same one the
        // label falls back to, so slider and label agree when nothing is being dragged.
        slider_->setValue(present::shownLimit(settings));
    }
    // Goes through showLimit instead of setting the label directly, so a model change that arrives
    // during a drag does not replace the dragged number.
    showLimit();

    for (const auto& [row, field] : toggles_) {
        // Blocks the toggle, not the row, because the toggle is the object that emits the signals.
        QSignalBlocker block(row->toggle());
        row->toggle()->setChecked(settings.*field);
    }
    // The steppers need no signal blocker: setValue does not call onStep.
    driftLevel_->setValue(settings.sailingLevel);
    // With Drift switched off, the level stays visible but cannot be stepped. Heat Guard's
    // threshold below follows the same rule.
    driftLevel_->setEnabled(settings.sailingEnabled);
    maxTemperature_->setValue(settings.maxTemperatureC);
    maxTemperature_->setEnabled(settings.heatProtectionEnabled);

    // Only the ability to press is taken away; the switch still shows the stored setting.
    autoDischargeRow_->toggle()->setEnabled(canDischarge);
    autoDischargeRow_->setDetail(cannot);
    hardwarePercentRow_->setDetail(hardwarePercentDetail(model_.shownSnapshot()));

    {
        QSignalBlocker block(schedule_);
        schedule_->setSelection(QVariant(static_cast<int>(settings.calibrationSchedule)));
    }
    // A calibration includes a discharge, so scheduling one depends on the same ability as
    // automatic discharge.
    schedule_->setEnabled(canDischarge);
    scheduleRow_->setDetail(cannot);
    // Uses the widget's own locale, so date and time follow the language set for the page.
    lastCalibration_->setPlainText(lastCalibrationText(settings.lastCalibrationDate, locale()));
    {
        QSignalBlocker block(afterMacOS_);
        afterMacOS_->setSelection(QVariant(static_cast<int>(settings.afterMacOSCalibration)));
    }
}

// The draft must be stored before the label is refreshed, because showLimit reads it from the
// member.
void ChargingPane::setDraft(std::optional<int> draft) {
    draft_ = draft;
    showLimit();
}

// The draft comes first, then the stored limit. With 80 stored and a drag at 45, the label reads
// "45%" while the alert stays hidden, since the alert looks at the stored limit; it appears once
// 45 has been saved.
void ChargingPane::showLimit() {
    const ChargeSettings& settings = model_.engine().settings().get();
    limitLabel_->setPlainText(chargeLimitText(draft_.value_or(present::shownLimit(settings))));
    alert_->setVisible(showsLowLimitAlert(settings.chargeLimit));
}

// The limit has its own action in the model and so does not go through write. Nothing on the page
// is changed here: the new limit shows when the model announces it and sync runs.
void ChargingPane::commitLimit(int limit) {
    // The value is copied into the task, which runs on the model's executor whether or not this
    // page is still open by then.
    platform::async::spawn(model_.mainActor(), model_.chargeActions().applyChargeLimit(limit));
}

// The edit may run after the page is gone, so it must capture plain values, as all the callers
// here do, and never the page or its widgets. It should touch only its own field, so that other
// changes made in the meantime are kept.
void ChargingPane::write(const std::function<void(ChargeSettings&)>& edit) {
    // The edit, not a copy of the settings, goes to the model: it lands on whatever the settings
    // are by then.
    platform::async::spawn(model_.mainActor(), model_.chargeActions().updateSettings(edit));
}

}  // namespace tw::dashboard
