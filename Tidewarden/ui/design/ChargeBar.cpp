/*
 * Draws a battery bar with a limit marker that is dragged or stepped by keys, and a chip that asks
 * to be switched. Neither changes its own setting: the bar emits `limitChanged` and the chip
 * `set`, and the caller answers with `setLimit` or `setOn`. During a drag, the draft in `drag_`
 * stands in for `fields_.limit` in the marker, the band and the accessible name. New levels and
 * limits are handed to `Motion`, whose callbacks move the drawn values that `paintEvent` reads.
 */
#include "Tidewarden/ui/design/ChargeBar.hpp"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Haptics.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {

// ---- arithmetic

double ChargeBarGeometry::clampPercent(double v) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(v > 0)) return 0;
    return v > 100 ? 100 : v;
}

double ChargeBarGeometry::levelFraction(double percent) {
    // min(NaN, 100) would leave the width undefined: a level that is not a finite number reads
    // as empty, as it is read out.
    if (!std::isfinite(percent) || !(percent > 0)) return 0;
    return std::min(percent, 100.0) / 100;
}

// Never narrower than the bar is high, so the rounded ends keep their shape and an empty battery
// still shows a dot. On a bar 240 wide and 10 high, 50 percent fills 120, while 2 percent would be
// 4.8 and is raised to 10.
qreal ChargeBarGeometry::fillWidth(double percent, qreal width, qreal barHeight) {
    return std::max(barHeight, levelFraction(percent) * width);
}

std::optional<ChargeBarGeometry::Band> ChargeBarGeometry::band(std::optional<int> floor, int shown,
                                                               qreal width) {
    // The band runs from the floor up to the shown limit, and there is none when the floor reaches
    // that limit. A floor of 70 under a limit of 80 on a 240 pt bar starts at 168 and is 24 wide.
    if (!floor || *floor >= shown) return std::nullopt;
    const double from = clampPercent(*floor), to = clampPercent(shown);
    return Band{from / 100 * width, (to - from) / 100 * width};
}

qreal ChargeBarGeometry::markerX(double shown, qreal width) {
    const qreal centred = track(0, 100).position(clampPercent(shown), width) - kMarkerWidth / 2;
    // Keeps the whole marker on the bar: a 4 pt marker centred at 240 on a 240 pt bar would start
    // at 238 and is held at 236. The inner `max` keeps the bounds in order when the bar is
    // narrower than the marker, as `std::clamp` requires.
    return std::clamp(centred, qreal(0), std::max(qreal(0), width - kMarkerWidth));
}

LimitTrack ChargeBarGeometry::track(int lower, int upper) {
    return LimitTrack{lower, upper, 0, 100, 0, snapPoints};
}

QString ChargeBarGeometry::accessibleLabel(double percent, int shown) {
    // NaN and infinity are replaced first, because converting them to an integer is undefined.
    const double rounded = std::isfinite(percent) ? std::round(percent) : 0;
    return QStringLiteral("Battery %1 percent, limit %2 percent")
        .arg(static_cast<long long>(rounded))
        .arg(shown);
}

// ---- the bar

ChargeBar::ChargeBar(Fields fields, QWidget* parent)
    : QWidget(parent),
      fields_(fields),
      drag_(ChargeBarGeometry::track(fields.lower, fields.upper)),
      drawnPercent_(ChargeBarGeometry::levelFraction(fields.percent) * 100),
      markerPercent_(ChargeBarGeometry::clampPercent(fields.limit)),
      markerOpacity_(ChargeBarGeometry::markerOpacity(fields.limit)) {
    // The drawn values already stand at their targets here, so the first paint shows the level and
    // limit without easing in.
    setFixedHeight(static_cast<int>(ChargeBarGeometry::kHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(fields.interactive ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleName(accessibleLabel());
}

void ChargeBar::setPercent(double percent) {
    if (percent == fields_.percent) return;
    fields_.percent = percent;
    setAccessibleName(accessibleLabel());
    // Starts from the value on screen, so a level that arrives during an earlier easing doesn't
    // make the fill jump.
    Motion::animate(this, "level", drawnPercent_, ChargeBarGeometry::levelFraction(percent) * 100,
                    400, QEasingCurve::InOutCubic, [this](qreal v) {
                        drawnPercent_ = v;
                        update();
                    });
}

void ChargeBar::setLimit(int limit) {
    if (limit == fields_.limit) return;
    // In the middle of a drag the new limit is stored, but the marker stays with the draft.
    fields_.limit = limit;
    followLimit();
}

void ChargeBar::setSailingFloor(std::optional<int> floor) {
    if (floor == fields_.sailingFloor) return;
    fields_.sailingFloor = floor;
    update();
}

void ChargeBar::setTone(Tone tone) {
    if (tone == fields_.tone) return;
    fields_.tone = tone;
    update();
}

void ChargeBar::setInteractive(bool interactive) {
    fields_.interactive = interactive;
    // Dropped without a commit: with `interactive` now false, further moves would no longer reach
    // the drag.
    if (!interactive) abandonDrag();
    setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
}

int ChargeBar::shownLimit() const {
    return drag_.draft().value_or(fields_.limit);
}

QString ChargeBar::accessibleLabel() const {
    return ChargeBarGeometry::accessibleLabel(fields_.percent, shownLimit());
}

QSize ChargeBar::sizeHint() const {
    return QSize(240, static_cast<int>(ChargeBarGeometry::kHeight));
}

// Takes its target from `shownLimit`, so callers change the limit or the drag first and call this
// afterwards.
void ChargeBar::followLimit() {
    setAccessibleName(accessibleLabel());
    const int shown = shownLimit();
    // A spring of 0.15 s response settles in about 0.25 s; an ease-out of that length stands in.
    Motion::animate(this, "marker", markerPercent_, ChargeBarGeometry::clampPercent(shown), 250,
                    QEasingCurve::OutCubic, [this](qreal v) {
                        markerPercent_ = v;
                        update();
                    });
    Motion::animate(this, "markerOpacity", markerOpacity_, ChargeBarGeometry::markerOpacity(shown),
                    250, QEasingCurve::OutCubic, [this](qreal v) {
                        markerOpacity_ = v;
                        update();
                    });
}

// Pointer moves that leave the value as it was end here, so listeners hear of each draft once and
// the tap isn't repeated while the pointer rests on a snapped value.
void ChargeBar::follow(const LimitDrag::Step& step) {
    if (!step.changed) return;
    if (step.snapped) Haptics::shared().alignmentTap();
    followLimit();
    Q_EMIT drafted(step.value);
}

void ChargeBar::mousePressEvent(QMouseEvent* event) {
    if (!fields_.interactive || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A press alone can change the draft, as `begin` returns a step just as `move` does.
    follow(drag_.begin(event->position().x(), width()));
}

void ChargeBar::mouseMoveEvent(QMouseEvent* event) {
    if (fields_.interactive) follow(drag_.move(event->position().x(), width()));
}

void ChargeBar::mouseReleaseEvent(QMouseEvent* event) {
    if (!drag_.isDragging() || event->button() != Qt::LeftButton) return;
    const std::optional<int> committed = drag_.end();
    // Emitted before the marker is sent back, so a caller that calls `setLimit` directly from its
    // slot spares it the detour. Dragged from 80 to 90, the marker then heads for 90; with no
    // answer it returns to 80.
    if (committed) Q_EMIT limitChanged(*committed);
    // Until the caller passes the new limit, the marker returns to the old one.
    followLimit();
    // Sent even when nothing was committed, so that whoever shows the draft lets go of it.
    Q_EMIT drafted(std::nullopt);
}

void ChargeBar::abandonDrag() {
    // Does nothing without an open drag, so the hide, disable and `setInteractive` paths can call
    // it at any time. An abandoned drag never emits `limitChanged`.
    if (!drag_.abandon()) return;
    followLimit();
    Q_EMIT drafted(std::nullopt);
}

// A bar hidden during a drag may not get the release that ends it, and the draft would go on
// masking the limit.
void ChargeBar::hideEvent(QHideEvent* event) {
    abandonDrag();
    QWidget::hideEvent(event);
}

void ChargeBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange && !isEnabled()) abandonDrag();
    QWidget::changeEvent(event);
}

void ChargeBar::keyPressEvent(QKeyEvent* event) {
    int delta = 0;
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Right)
        delta = 5;
    else if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Left)
        delta = -5;
    // Other keys go to the base class, which leaves them for the parent.
    if (delta == 0) return QWidget::keyPressEvent(event);
    if (!fields_.interactive) return;
    // A key asks for its limit at once, with no draft, and steps from the caller's limit: until
    // `setLimit` answers, a second press starts from the same value.
    Q_EMIT limitChanged(drag_.track().stepped(fields_.limit, delta));
}

void ChargeBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width();
    const qreal h = fields_.barHeight;
    // Centres the bar in the widget's height, leaving room for the taller marker: a 10 pt bar in a
    // 24 pt widget starts at 7, and its marker runs from 2 to 22.
    const qreal top = (height() - h) / 2;
    const qreal r = h / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::track().resolve(this));
    p.drawRoundedRect(QRectF(0, top, w, h), r, r);
    // Painted between the track and the fill, so the level covers whatever part of the band it has
    // reached. It uses the shown limit itself and moves at once, while the marker eases.
    if (auto band = ChargeBarGeometry::band(fields_.sailingFloor, shownLimit(), w)) {
        p.fillRect(QRectF(band->x, top, band->width, h), fields_.tone.soft().resolve(this));
    }
    p.setBrush(fields_.tone.solid().resolve(this));
    p.drawRoundedRect(QRectF(0, top, ChargeBarGeometry::fillWidth(drawnPercent_, w, h), h), r, r);
    // The marker, 4 pt wide and 10 pt taller than the bar, centred on the limit.
    const QRectF marker(ChargeBarGeometry::markerX(markerPercent_, w), top - 5,
                        ChargeBarGeometry::kMarkerWidth, h + 10);
    // Set after the bar is done, since it fades everything painted from here on: the marker and
    // its outline.
    p.setOpacity(markerOpacity_);
    p.setBrush(Palette::textPrimary().resolve(this));
    p.drawRoundedRect(marker, 2, 2);
    p.setPen(QPen(Palette::card().resolve(this), 1));
    p.setBrush(Qt::NoBrush);
    // A 1 pt pen straddles its path, so the half point inset keeps the outline inside the marker,
    // and the radius shrinks from 2 to 1.5 with it.
    p.drawRoundedRect(marker.adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
}

// ---- mode chip

namespace {

const QFont& chipTitleFont() {
    static const QFont font = Typography::font(Face::medium, 10.925);
    return font;
}

const QFont& chipValueFont() {
    static const QFont font = Typography::font(Face::regular, 10.925);
    return font;
}

constexpr qreal kChipSymbol = 12;

}  // namespace

ModeChip::ModeChip(const QString& title, std::optional<QString> value, std::string symbol,
                   bool isOn, const QString& help, QWidget* parent)
    : QAbstractButton(parent), value_(std::move(value)), symbol_(std::move(symbol)), on_(isOn) {
    setText(title);
    setAccessibleName(title);
    setAccessibleDescription(accessibleValue());
    setPlainToolTip(this, help);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(24);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Emits the state wanted, not the one in force; `on_` waits for `setOn`, so a refused click
    // leaves the chip as it was.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT set(!on_); });
}

void ModeChip::setOn(bool on) {
    if (on == on_) return;
    on_ = on;
    setAccessibleDescription(accessibleValue());
    update();
}

void ModeChip::setValue(std::optional<QString> value) {
    if (value == value_) return;
    // Only a new width asks the row to lay out again.
    const QSize before = sizeHint();
    value_ = std::move(value);
    if (sizeHint() != before) updateGeometry();
    update();
}

QString ModeChip::accessibleValue() const {
    return on_ ? QStringLiteral("On") : QStringLiteral("Off");
}

QSize ModeChip::sizeHint() const {
    // Margin, symbol, gap, title, margin: a 50 pt title gives 82, and a 30 pt value with its gap
    // makes 116. `paintEvent` steps through the same distances, so change them together.
    qreal w = 8 + kChipSymbol + 4 + ExactText::width(chipTitleFont(), text()) + 8;
    if (value_) w += 4 + TabularText::width(chipValueFont(), *value_);
    return QSize(static_cast<int>(std::ceil(w)), 24);
}

void ModeChip::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ModeChip::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ModeChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF box(rect());
    // On wins over hovering: only a chip that is off answers the pointer with a new plate.
    const Color plate = on_         ? Palette::accentSoft()
                        : hovering_ ? Palette::fillPressed()
                                    : Palette::fill();
    p.setPen(Qt::NoPen);
    p.setBrush(plate.resolve(this));
    p.drawPath(continuousRoundedRect(box, 8));
    const QColor fg =
        (on_ ? Tone(Tone::info).foreground() : Palette::textSecondary()).resolve(this);
    const qreal mid = box.center().y();
    qreal x = 8;
    SymbolIcon::draw(p, QRectF(x, mid - kChipSymbol / 2, kChipSymbol, kChipSymbol), symbol_, 10,
                     fg);
    x += kChipSymbol + 4;
    p.setPen(fg);
    ExactText::draw(p, QPointF(x, mid + ExactText::capHeight(chipTitleFont()) / 2), chipTitleFont(),
                    text());
    if (value_) {
        x += ExactText::width(chipTitleFont(), text()) + 4;
        // Dims the value alone, because it is the last thing painted.
        p.setOpacity(0.8);
        TabularText::draw(p, QPointF(x, mid + ExactText::capHeight(chipValueFont()) / 2),
                          chipValueFont(), *value_);
    }
}

}  // namespace tw::design
