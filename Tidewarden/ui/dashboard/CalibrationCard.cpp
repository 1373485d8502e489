/*
 * Shows either an idle part, with a status line and a start button, or a stepper of five rows
 * while a calibration runs. setInput picks the part from the mode's calibration phase and passes
 * the phase's step number to every row; each row works out for itself whether it is done, current
 * or pending, and paints that. The buttons change nothing in the card: they call the actions given
 * at construction, and the card changes only when the next setInput arrives.
 */
#include "Tidewarden/ui/dashboard/CalibrationCard.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "core/charge/ChargeController.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using namespace design;
using platform::qt::toQString;

namespace {

// These three mark the step in progress; kCurrentText colours both its number and its detail line.
const Color kCurrentText(0x7E3AC2, 0xC8A1F0);
const Color kCurrentFill(0xF1E8FA, 0x2A1D3A);
const Color kCurrentRing(0x9353D3, 0xA66DE0);

// The order here is the order of the rows. Entry i becomes the row numbered i + 1, and setInput
// compares that number with the phase's step(), so the two must agree. The length is tied to the
// card's rows_ array and to the "of 5" in the accessible names.
const std::array<core::CalibrationPhase, 5>& steps() {
    static const std::array<core::CalibrationPhase, 5> list = {
        core::CalibrationPhase::chargeToFull(),
        core::CalibrationPhase::holdFull(Date{}),  // its start is never shown
        core::CalibrationPhase::dischargeToLow(), core::CalibrationPhase::rechargeToFull(),
        core::CalibrationPhase::returnToLimit()};
    return list;
}

QString helpText() {
    return QStringLiteral("Charges to 100%, holds an hour, runs down to ") +
           toQString(present::percentText(core::ChargeController::calibrationLowPercent)) +
           QStringLiteral(
               ", recharges, then returns to your limit, so the battery's charge gauge reads true "
               "again. It takes a few hours with the adapter connected.");
}

constexpr qreal kCircle = 20;
// The text starts at x = 30: the 20 wide circle and a gap of 10.
constexpr qreal kTextX = kCircle + 10;

}  // namespace

// Numbers start at 1 and current_ at 0, so a new row is neither done nor current, and its
// accessible name carries no state until setProgress is called.
CalibrationStepRow::CalibrationStepRow(const QString& title, int number, bool isLast,
                                       QWidget* parent)
    : QWidget(parent), title_(title), number_(number), isLast_(isLast) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Step %1 of 5, %2").arg(number_).arg(title_));
}

// Takes the same step number for every row. With current = 3, rows 1 and 2 are done, row 3 is in
// progress, and rows 4 and 5 are pending. The accessible name is rebuilt with it, since the state
// is otherwise only painted.
void CalibrationStepRow::setProgress(int current, std::optional<QString> detail) {
    // Inputs can repeat the same progress; returning here spares the row a repaint and a new
    // accessible name.
    if (current == current_ && detail == detail_) return;
    // The row is taller with a detail line; a detail that only changes its text keeps it.
    const bool resized = detail.has_value() != detail_.has_value();
    current_ = current;
    detail_ = std::move(detail);
    QString name = QStringLiteral("Step %1 of 5, %2").arg(number_).arg(title_);
    if (isDone()) name += QStringLiteral(", done");
    if (isCurrent()) name += QStringLiteral(", in progress");
    setAccessibleName(name);
    // The layout asks for sizeHint again only after this call; without it a new detail line would
    // be painted into a row of the old height.
    if (resized) updateGeometry();
    update();
}

QSize CalibrationStepRow::sizeHint() const {
    // Measured in the semibold face whatever the state, although paintEvent uses the medium one
    // for rows that are not current. The height therefore depends on the detail line and isLast_,
    // not on which step is running.
    const QFont titleFont = Typography::font(Face::semibold, 11.875);
    qreal text = 2 + ExactText::ascent(titleFont) + ExactText::descent(titleFont);
    if (detail_) {
        text += 2 + ExactText::ascent(Typography::caption()) +
                ExactText::descent(Typography::caption());
    }
    text += isLast_ ? 0 : 8;
    // The circle sets the least height, plus 10 for the connecting line below it except in the
    // last row. If the title needs 16, a middle row compares 24 with 30 and takes 30, and the last
    // compares 16 with 20 and takes 20. Rounding up keeps the text from losing a fraction of a
    // pixel.
    const qreal height = std::max(text, kCircle + (isLast_ ? 0 : 10));
    return {200, static_cast<int>(std::ceil(height))};
}

void CalibrationStepRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool done = isDone();
    const bool current = isCurrent();
    const QRectF circle(0, 0, kCircle, kCircle);
    if (!isLast_) {
        // Runs from under the circle to the row's bottom edge. The stepper has no spacing between
        // rows, so it meets the next circle.
        p.fillRect(QRectF(kCircle / 2 - 1, kCircle, 2, height() - kCircle),
                   (done ? Palette::accent() : Palette::divider()).resolve(this));
    }
    p.setPen(Qt::NoPen);
    p.setBrush((done ? Palette::accent() : current ? kCurrentFill : Palette::fill()).resolve(this));
    p.drawEllipse(circle);
    if (current) {
        p.setPen(QPen(kCurrentRing.resolve(this), 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half the 1.5 pen width, so the ring's outer edge falls on the circle's edge and
        // is not clipped at the widget's border.
        p.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    if (done) {
        SymbolIcon::draw(p, circle, "checkmark", 9, Qt::white);
    } else {
        const QFont font = Typography::font(Face::semibold, 9.975);
        const QString number = QString::number(number_);
        p.setPen((current ? kCurrentText : Palette::textMuted()).resolve(this));
        const qreal w = ExactText::width(font, number);
        // Centres the digit by its cap height, as y grows downwards: with a cap height of 7 the
        // baseline is 13.5 and the digit spans 6.5 to 13.5, around the middle at 10.
        const qreal baseline = kCircle / 2 + ExactText::capHeight(font) / 2;
        ExactText::draw(p, QPointF((kCircle - w) / 2, baseline), font, number);
    }
    const QFont titleFont = Typography::font(current ? Face::semibold : Face::medium, 11.875);
    p.setPen((current ? Palette::textPrimary()
              : done  ? Palette::textMuted()
                      : Palette::textSecondary())
                 .resolve(this));
    // The offsets here and for the detail line repeat those in sizeHint; change both together, or
    // the text no longer fits the row.
    qreal y = 2 + ExactText::ascent(titleFont);
    const qreal width = this->width() - kTextX;
    QFontMetricsF metrics(titleFont);
    ExactText::draw(p, QPointF(kTextX, y), titleFont,
                    metrics.elidedText(title_, Qt::ElideRight, width));
    if (detail_) {
        y += ExactText::descent(titleFont) + 2 + ExactText::ascent(Typography::caption());
        p.setPen(kCurrentText.resolve(this));
        ExactText::draw(
            p, QPointF(kTextX, y), Typography::caption(),
            QFontMetricsF(Typography::caption()).elidedText(*detail_, Qt::ElideRight, width));
    }
}

CalibrationCard::CalibrationCard(OverviewActions actions, QWidget* parent)
    : CardPlate(16, parent), actions_(std::move(actions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new CardTitleRow(QStringLiteral("Calibration"), "dial.medium.fill",
                                    Tone::processing, helpText(), this);
    header->setFixedHeight(20);
    auto* row = header->row();
    row->addSpacing(4);
    row->addStretch(1);
    stop_ =
        new BrimButton(QStringLiteral("Stop"), {BrimButtonKind::destructive, true, false}, header);
    stop_->setObjectName(QStringLiteral("calibrationStopButton"));
    row->addWidget(stop_);
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        // An action may be unset, and the click then does nothing.
        if (actions_.stopSpecialMode) actions_.stopSpecialMode();
    });
    column->addWidget(header);

    idle_ = new QWidget(this);
    auto* idle = new QVBoxLayout(idle_);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(10);
    statusLine_ = new WrappedText(QString(), Typography::caption(), Palette::textMuted(), idle_);
    idle->addWidget(statusLine_);
    startHolder_ = new QWidget(idle_);
    startHolder_->setObjectName(QStringLiteral("startHolder"));
    auto* holder = new QVBoxLayout(startHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    start_ = new BrimButton(QStringLiteral("Start calibration"),
                            {BrimButtonKind::primary, true, true}, startHolder_);
    start_->setObjectName(QStringLiteral("startButton"));
    holder->addWidget(start_);
    start_->setSymbol("play.fill");
    connect(start_, &QAbstractButton::clicked, this, [this] {
        if (actions_.startCalibration) actions_.startCalibration();
    });
    idle->addWidget(startHolder_);
    column->addWidget(idle_);

    stepper_ = new QWidget(this);
    auto* stepper = new QVBoxLayout(stepper_);
    stepper->setContentsMargins(0, 0, 0, 0);
    stepper->setSpacing(0);
    for (std::size_t i = 0; i < steps().size(); ++i) {
        rows_[i] =
            new CalibrationStepRow(QString::fromStdString(model::stepTitle(steps()[i])),
                                   static_cast<int>(i) + 1, i + 1 == steps().size(), stepper_);
        // Object names count from 0, so stepRow0 is the row that shows number 1.
        rows_[i]->setObjectName(QStringLiteral("stepRow%1").arg(i));
        stepper->addWidget(rows_[i]);
    }
    column->addWidget(stepper_);
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Puts the card in a defined state before the first real input. It comes last because setInput
    // uses the buttons, both parts and all the rows.
    setInput(OverviewInput{});
}

void CalibrationCard::setInput(const OverviewInput& input) {
    const std::optional<core::CalibrationPhase> phase = input.mode.calibrationPhase();
    calibrating_ = phase.has_value();
    stop_->setVisible(calibrating_);
    idle_->setVisible(!calibrating_);
    stepper_->setVisible(calibrating_);
    if (phase) {
        const int current = phase->step();
        for (auto* row : rows_) {
            // The current row matches by step, whatever start time a running hold has.
            row->setProgress(current,
                             row->number() == current
                                 ? stepDetail(*phase, input.snapshot, input.effective, input.now)
                                 : std::nullopt);
        }
        // The idle part is hidden now, so its texts and button are left as they were until an
        // input without a phase refreshes them.
        return;
    }
    statusLine_->setPlainText(calibrationStatusLine(input.settings.lastCalibrationDate));
    // Without a snapshot the adapter counts as unplugged.
    const bool plugged = input.snapshot && input.snapshot->isPluggedIn;
    const StartButtonState state = calibrationStartButton(plugged, input.canDischargePluggedIn);
    start_->setEnabled(state.enabled);
    // On a holder outside the button, so it shows while the button is disabled.
    setPlainToolTip(startHolder_, state.help);
}

}  // namespace tw::dashboard
