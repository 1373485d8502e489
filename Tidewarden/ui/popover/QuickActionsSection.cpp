/*
 * Shows the charging mode as four buttons and a calibration stepper, and turns taps back into
 * charge actions. quickActions derives titles, highlights and disabled flags from the mode; the
 * constructor builds from it, and sync applies it again when the change relay reports a model
 * change. A tap goes to perform, which asks the model to start or stop something and touches no
 * widget itself: the buttons follow at the next sync. One index, 0 to 3, ties quickActions,
 * places_ and the switch in perform together, so a reordering has to reach all three.
 */
#include "Tidewarden/ui/popover/QuickActionsSection.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::popover {

namespace {

using design::Face;
using design::Palette;
using design::Typography;

constexpr qreal kHeight = 26;
constexpr qreal kRadius = 8;
constexpr qreal kSymbolPoints = 10;
constexpr qreal kTextPoints = 10.925;
constexpr qreal kGap = 4;
constexpr qreal kInset = 0;

// Built at the first call rather than at program start, when Qt's application object may not exist
// yet. They then live until exit, so the reference stays valid.
const QFont& actionFont(bool active) {
    static const QFont semibold = Typography::font(Face::semibold, kTextPoints);
    static const QFont medium = Typography::font(Face::medium, kTextPoints);
    return active ? semibold : medium;
}

QString cannotDischargeHelp() {
    return QString::fromUtf8(model::ChargeActions::cannotDischargeText.data(),
                             static_cast<int>(model::ChargeActions::cannotDischargeText.size()));
}

// The stepper's dot and halo sizes and the width of one step's cell.
constexpr qreal kCell = 18;
// Centred in an 18-point cell, the dot leaves 4 points on each side: the halo fills that ring and
// the connectors start outside it.
constexpr qreal kDot = 10;
constexpr qreal kConnector = 2;
constexpr int kSteps = 5;

}  // namespace

// With a running Discharge and canDischargePluggedIn false, the Discharge button reads "Stop" and
// stays enabled while Calibrate is disabled; once neither mode runs, both are disabled. Full Sail
// and Pause are never disabled, and Pause is never active.
std::array<QuickActionState, 4> quickActions(const core::ChargeMode& mode,
                                             bool canDischargePluggedIn) {
    const bool topUp = mode.is<core::ChargeMode::TopUp>();
    const bool discharge = mode.is<core::ChargeMode::Discharge>();
    const bool calibration = mode.is<core::ChargeMode::Calibration>();
    return {{
        {topUp ? "Stop" : "Full Sail", "arrow.up.to.line", topUp, false},
        {discharge ? "Stop" : "Discharge", "arrow.down.to.line", discharge,
         !canDischargePluggedIn && !discharge},
        {"Pause", "pause.fill", false, false},
        {calibration ? "Stop" : "Calibrate", "dial.medium", calibration,
         !canDischargePluggedIn && !calibration},
    }};
}

int calibrationStepNumber(const core::CalibrationPhase& phase) {
    return phase.step();
}

// The number goes in before the title, so a percent sign inside a title is not taken for a place
// marker by a later arg.
QString calibrationCaption(const core::CalibrationPhase& phase) {
    return QStringLiteral("Step %1 of 5 · %2")
        .arg(calibrationStepNumber(phase))
        .arg(QString::fromStdString(model::stepTitle(phase)));
}

// ---- QuickAction

QuickAction::QuickAction(const QString& title, std::string symbol, bool active, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), active_(active) {
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void QuickAction::setState(const QString& title, bool active) {
    // sync passes the state at each model change, altered or not; leaving here saves a layout pass
    // and a repaint.
    if (title == text() && active == active_) return;
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    active_ = active;
    // The size hint depends on the title and, through the font weight, on active_, so both are set
    // before the layout is told.
    updateGeometry();
    update();
}

design::Color QuickAction::plateColor() const {
    if (active_) return Palette::accentSoft();
    return hovering_ ? Palette::fillPressed() : Palette::fill();
}

design::Color QuickAction::foregroundColor() const {
    return active_ ? design::Tone(design::Tone::info).foreground() : Palette::textSecondary();
}

QSize QuickAction::sizeHint() const {
    const qreal label = QFontMetricsF(actionFont(active_)).horizontalAdvance(text());
    return {static_cast<int>(std::ceil(kSymbolPoints + kGap + label + 2 * kInset)),
            static_cast<int>(kHeight)};
}

QSize QuickAction::minimumSizeHint() const {
    // Four share a 300-point row; a title that does not fit is cut rather than widening it.
    return {static_cast<int>(kSymbolPoints + 2 * kInset), static_cast<int>(kHeight)};
}

void QuickAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(plateColor().resolve(this));
    p.drawPath(design::continuousRoundedRect(QRectF(rect()), kRadius));

    const QColor color = foregroundColor().resolve(this);
    const QFont& font = actionFont(active_);
    const QFontMetricsF metrics(font);
    // Room left for the title: 56 points in a 70-point button. Below 14 points it turns negative,
    // hence the floor of zero in the next line.
    const qreal room = width() - 2 * kInset - kSymbolPoints - kGap;
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, std::max<qreal>(room, 0));
    // Measured from the cut title, so symbol and title are centred as one block: a 30-point title
    // in a 70-point button makes 44 points, starting at x = 13.
    const qreal contentWidth = kSymbolPoints + kGap + metrics.horizontalAdvance(shown);
    const qreal x = (width() - contentWidth) / 2;
    design::SymbolIcon::draw(
        p, QRectF(x, (height() - kSymbolPoints) / 2, kSymbolPoints, kSymbolPoints), symbol_,
        kSymbolPoints, color);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(x + kSymbolPoints + kGap, 0, width(), height()),
               Qt::AlignLeft | Qt::AlignVCenter, shown);
}

void QuickAction::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void QuickAction::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- CalibrationStepper

CalibrationStepper::CalibrationStepper(const core::CalibrationPhase& phase, QWidget* parent)
    : QWidget(parent), phase_(phase), step_(calibrationStepNumber(phase)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(caption());
}

void CalibrationStepper::setPhase(const core::CalibrationPhase& phase) {
    if (phase == phase_) return;
    // The accessible name comes from caption(), which reads phase_, so it is set after this
    // assignment.
    phase_ = phase;
    step_ = calibrationStepNumber(phase);
    setAccessibleName(caption());
    update();
}

QString CalibrationStepper::caption() const {
    return calibrationCaption(phase_);
}

design::Color CalibrationStepper::dotColor(int n) const {
    if (n < step_) return Palette::accent();
    if (n == step_) return design::Tone(design::Tone::processing).solid();
    return Palette::divider();
}

// At step 3, connectors 1 and 2 are accented and 3 and 4 are not: the accent line ends at the
// running dot.
design::Color CalibrationStepper::connectorColor(int n) const {
    return n < step_ ? Palette::accent() : Palette::divider();
}

// Five cells of 18 and four connectors of 24 make 186 points. The font size has to match the one
// in paintEvent, or the caption's line gets the wrong height.
QSize CalibrationStepper::sizeHint() const {
    const QFontMetricsF metrics(Typography::font(Face::regular, 11.4));
    return {static_cast<int>(kSteps * kCell + 4 * 24),
            static_cast<int>(std::ceil(kCell + 8 + metrics.height()))};
}

void CalibrationStepper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The connectors share what the cells leave: at 300 points, (300 - 90) / 4 = 52.5 each. Cells
    // then start 70.5 apart, and the fifth ends at 282 + 18 = 300, flush with the edge.
    const qreal connector = (width() - kSteps * kCell) / (kSteps - 1);
    const qreal centreY = kCell / 2;
    for (int n = 1; n <= kSteps; ++n) {
        const qreal x = (n - 1) * (kCell + connector);
        const QPointF centre(x + kCell / 2, centreY);
        if (n == step_) {
            p.setBrush(design::Tone(design::Tone::processing).soft().resolve(this));
            p.drawEllipse(centre, kCell / 2, kCell / 2);
        }
        p.setBrush(dotColor(n).resolve(this));
        p.drawEllipse(centre, kDot / 2, kDot / 2);
        if (n < kSteps) {
            p.setBrush(connectorColor(n).resolve(this));
            p.drawRect(QRectF(x + kCell, centreY - kConnector / 2, connector, kConnector));
        }
    }
    const QFont font = Typography::font(Face::regular, 11.4);
    p.setFont(font);
    p.setPen(Palette::textMuted().resolve(this));
    const QFontMetricsF metrics(font);
    p.drawText(QRectF(0, kCell + 8, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(caption(), Qt::ElideRight, width()));
}

// ---- QuickActionsSection

QuickActionsSection::QuickActionsSection(model::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new design::PanelTitle(QStringLiteral("Quick actions"), "bolt.fill",
                                             design::Tone::warning));

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    const auto states =
        quickActions(model_.engine().state().get().mode, model_.canDischargePluggedIn.get());
    for (int i = 0; i < 4; ++i) {
        const auto& state = states[static_cast<std::size_t>(i)];
        // Runs again when a changed disabled state rebuilds the button, so it reads the mode at
        // that moment instead of capturing the title and highlight. The symbol can be captured
        // because it is the same in every mode. The click is connected in here so that a rebuilt
        // button still reaches perform.
        auto make = [this, i, symbol = state.symbol]() -> QWidget* {
            const auto now = quickActions(model_.engine().state().get().mode,
                                          model_.canDischargePluggedIn.get());
            const auto& s = now[static_cast<std::size_t>(i)];
            auto* button = new QuickAction(QString::fromStdString(s.title), symbol, s.active);
            connect(button, &QAbstractButton::clicked, this, [this, i] { perform(i); });
            return button;
        };
        places_[static_cast<std::size_t>(i)] =
            design::disabledWithHelp(make, state.disabled, cannotDischargeHelp());
        row->addWidget(places_[static_cast<std::size_t>(i)], 1);
    }
    column->addLayout(row);

    // The phase is only a placeholder: the stepper stays hidden until sync finds a calibration and
    // sets its phase.
    stepper_ = new CalibrationStepper(core::CalibrationPhase::chargeToFull());
    stepper_->hide();
    column->addWidget(stepper_);

    // Connected after the places and the stepper exist, since sync uses them; the direct call then
    // sets the first state without waiting for a change.
    relay_ = std::make_unique<platform::qt::ChangeRelay>(model_.objectWillChange);
    connect(relay_.get(), &platform::qt::ChangeRelay::changed, this, &QuickActionsSection::sync);
    sync();
}

// Defined here, where ChangeRelay is a complete type, which the unique_ptr needs to delete it.
QuickActionsSection::~QuickActionsSection() = default;

// The cast holds because the constructor's factory makes only QuickAction objects. An index
// outside 0 to 3 throws from at(), a negative one too, as it converts to a huge size_t.
QuickAction* QuickActionsSection::action(int index) const {
    return static_cast<QuickAction*>(places_.at(static_cast<std::size_t>(index))->control());
}

void QuickActionsSection::sync() {
    const auto& mode = model_.engine().state().get().mode;
    const auto states = quickActions(mode, model_.canDischargePluggedIn.get());
    for (int i = 0; i < 4; ++i) {
        const auto& state = states[static_cast<std::size_t>(i)];
        // Comes before setState: it may replace the button, and action(i) must then return the new
        // one.
        places_[static_cast<std::size_t>(i)]->setDisabled(state.disabled, cannotDischargeHelp());
        action(i)->setState(QString::fromStdString(state.title), state.active);
    }
    // The pointer is null in any other mode. The phase is set before showing, so the stepper does
    // not appear with an earlier step.
    if (const auto* calibration = std::get_if<core::ChargeMode::Calibration>(&mode.value)) {
        stepper_->setPhase(calibration->phase);
        stepper_->show();
    } else {
        stepper_->hide();
    }
}

void QuickActionsSection::perform(int index) {
    // The mode at the moment of the tap: the drawing may be a turn behind.
    const auto& mode = model_.engine().state().get().mode;
    auto& executor = model_.mainActor();
    switch (index) {
        case 0:
            platform::async::spawn(executor, mode.is<core::ChargeMode::TopUp>()
                                                 ? model_.chargeActions().stopSpecialMode()
                                                 : model_.chargeActions().startTopUp());
            break;
        case 1:
            // Stopping returns a task that has to be spawned, while starting is a plain call; the
            // calibration case is split the same way.
            if (mode.is<core::ChargeMode::Discharge>()) {
                platform::async::spawn(executor, model_.chargeActions().stopSpecialMode());
            } else {
                model_.chargeActions().startDischarge(std::nullopt);
            }
            break;
        case 2:
            platform::async::spawn(executor, model_.chargeActions().pauseCharging());
            break;
        case 3:
            if (mode.is<core::ChargeMode::Calibration>()) {
                platform::async::spawn(executor, model_.chargeActions().stopSpecialMode());
            } else {
                model_.chargeActions().startCalibration();
            }
            break;
        default:
            break;
    }
}

}  // namespace tw::popover
