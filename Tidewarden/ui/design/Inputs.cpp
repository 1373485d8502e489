/*
 * Paints three input controls and turns mouse and key events into their signals. The switch keeps
 * a knob position apart from its checked state and slides the one after the other. The segmented
 * picker uses one set of rectangles for both painting and hit testing, and stores a user's choice
 * before announcing it. The slider leaves the drag to a helper that holds the draft, reports
 * drafts and commits, and keeps showing its old value until the caller sets a new one. Setting a
 * selection or slider value from code repaints without a signal.
 */
#include "Tidewarden/ui/design/Inputs.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

int ceilInt(qreal v) {
    return static_cast<int>(std::ceil(v));
}

// A soft shadow under a small round shape: the shape moved down, in rings of falling strength
// out to `radius`.
void dropShadow(QPainter& p, const QRectF& circle, qreal opacity, qreal radius, qreal dy) {
    // Saved and restored so the caller's pen and brush survive.
    p.save();
    p.setPen(Qt::NoPen);
    const int rings = 3;
    // Each ring carries a third of the opacity and they overlap, so the shadow is darkest in the
    // middle. With opacity 0.2 each ring has about 0.067, and all three together reach about 0.19.
    // At radius 1.5 the rings stand out 0.75, 0.5 and 0.25 on each side.
    for (int i = rings; i >= 1; --i) {
        const qreal grow = radius * i / rings;
        p.setBrush(QColor::fromRgbF(0, 0, 0, static_cast<float>(opacity / rings)));
        p.drawEllipse(circle.translated(0, dy).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2));
    }
    p.restore();
}

const QFont& switchLabelFont() {
    return Typography::base();
}

const QFont& segmentFont() {
    // Created on first use and shared by measuring and painting, so widths computed for the hint
    // match the drawn titles.
    static const QFont font = Typography::font(Face::medium, 11.4);
    return font;
}

}  // namespace

// ---- switch

BrimSwitch::BrimSwitch(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setText(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::TabFocus);
    // Without a label there is nothing to stretch, so the widget keeps the capsule's width; with
    // one, it can share a row's space and elide the text.
    setSizePolicy(label.isEmpty() ? QSizePolicy::Fixed : QSizePolicy::Preferred,
                  QSizePolicy::Fixed);
    // A plain `setChecked` can arrive here and through `checkStateSet` as well; the second call
    // finds the goal already set and stops.
    connect(this, &QAbstractButton::toggled, this, &BrimSwitch::followState);
}

QString BrimSwitch::accessibleValue() const {
    return isChecked() ? QStringLiteral("On") : QStringLiteral("Off");
}

QRectF BrimSwitch::switchRect() const {
    // In a widget 100 wide and 22 high the capsule starts at x 64, y 1. Painting and `hitButton`
    // both rely on this rectangle.
    return QRectF(width() - BrimToggleStyle::kWidth, (height() - BrimToggleStyle::kHeight) / 2.0,
                  BrimToggleStyle::kWidth, BrimToggleStyle::kHeight);
}

QSize BrimSwitch::sizeHint() const {
    qreal w = BrimToggleStyle::kWidth;
    qreal h = BrimToggleStyle::kHeight;
    if (!text().isEmpty()) {
        w += ExactText::width(switchLabelFont(), text()) + BrimToggleStyle::kLabelGap;
        // The height is that of the taller of capsule and text, so a large label font is not
        // clipped.
        h = std::max(h,
                     ExactText::ascent(switchLabelFont()) + ExactText::descent(switchLabelFont()));
    }
    return QSize(ceilInt(w), ceilInt(h));
}

bool BrimSwitch::hitButton(const QPoint& pos) const {
    // This limits the mouse only; the keyboard still flips a focused switch.
    return switchRect().contains(QPointF(pos));
}

void BrimSwitch::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void BrimSwitch::checkStateSet() {
    // The base class runs first, then the knob is sent to the new state.
    QAbstractButton::checkStateSet();
    followState();
}

void BrimSwitch::followState() {
    setAccessibleDescription(accessibleValue());
    // Views sync their switches at every change of the model, mostly with the state they have
    // (Qt tells of that too): a knob already at that end, or on its way there, is left alone and
    // nothing is drawn again.
    const qreal goal = isChecked() ? 1.0 : 0.0;
    if (goal == knobGoal_) return;
    // The goal is stored before the slide starts, so repeated calls during it compare with the
    // destination and not with `knob_`, which is still under way. Sliding on at 0.4, another "on"
    // changes nothing, while an "off" gives a goal of 0 and slides back from 0.4 without a jump.
    knobGoal_ = goal;
    Motion::animate(this, "knob", knob_, goal, BrimToggleStyle::kSlideMs, QEasingCurve::OutCubic,
                    [this](qreal v) {
                        knob_ = v;
                        update();
                    });
}

void BrimSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (!text().isEmpty()) {
        const QFont& font = switchLabelFont();
        // What is left of the capsule after the gap; a longer label is elided to it.
        const qreal room = width() - BrimToggleStyle::kWidth - BrimToggleStyle::kLabelGap;
        const QString shown = ExactText::elided(font, text(), room);
        p.setPen(Palette::textPrimary().resolve(this));
        ExactText::draw(p, QPointF(0, height() / 2.0 + ExactText::capHeight(font) / 2), font,
                        shown);
    }
    // Set after the label is drawn, so disabling dims the capsule and knob but leaves the text at
    // full strength.
    if (!isEnabled()) p.setOpacity(BrimToggleStyle::kDisabledOpacity);
    const QRectF track = switchRect();
    // The track's colour crosses over with the knob while it slides.
    const QColor on = Palette::accent().resolve(this);
    const QColor off = Palette::track().resolve(this);
    // Linear between the two colours, channel by channel and alpha included: at `knob_` 0.5 each
    // channel is halfway.
    const auto mix = [&](float a, float b) { return a + (b - a) * static_cast<float>(knob_); };
    const QColor fill =
        QColor::fromRgbF(mix(off.redF(), on.redF()), mix(off.greenF(), on.greenF()),
                         mix(off.blueF(), on.blueF()), mix(off.alphaF(), on.alphaF()));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = BrimToggleStyle::kHeight - 2 * BrimToggleStyle::kKnobInset;
    // The knob is 20 - 4 = 16 across and travels 36 - 4 - 16 = 16, so its left edge runs from 2 to
    // 18 and its right edge stops at 34, 2 short of the capsule's end.
    const qreal travel = BrimToggleStyle::kWidth - 2 * BrimToggleStyle::kKnobInset - d;
    const QRectF knob(track.left() + BrimToggleStyle::kKnobInset + travel * knob_,
                      track.top() + BrimToggleStyle::kKnobInset, d, d);
    // Drawn before the knob, which covers all but the shadow's rim.
    dropShadow(p, knob, 0.2, 1.5, 1);
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

// ---- segmented control

BrimSegmented::BrimSegmented(QList<Option> options, QVariant selection, bool compact,
                             QWidget* parent)
    : QWidget(parent),
      options_(std::move(options)),
      selection_(std::move(selection)),
      compact_(compact) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void BrimSegmented::setSelection(const QVariant& value) {
    // A value that matches no option is accepted too; then no segment gets the plate.
    if (value == selection_) return;
    selection_ = value;
    update();
}

QSize BrimSegmented::sizeHint() const {
    // Every segment as wide as the widest title needs, so they stay equal.
    qreal widest = 0;
    for (const auto& option : options_)
        widest = std::max(widest, ExactText::width(segmentFont(), option.second));
    const auto n = static_cast<qreal>(options_.size());
    // 2 pt at both ends, 8 pt on both sides of a title and 2 pt between segments. Three options
    // with a widest title of 40 need 4 + 3 × 56 + 2 × 2 = 176. The `max` keeps the gap count from
    // going negative without options.
    const qreal w = 4 + n * (widest + 16) + std::max<qreal>(0, n - 1) * 2;
    return QSize(ceilInt(w), ceilInt(segmentHeight() + 4));
}

QSize BrimSegmented::minimumSizeHint() const {
    const auto n = static_cast<qreal>(options_.size());
    // Each segment may shrink until one wide letter and an ellipsis remain.
    const qreal cell = 16 + ExactText::width(segmentFont(), QStringLiteral("W…"));
    return QSize(ceilInt(4 + n * cell + std::max<qreal>(0, n - 1) * 2),
                 ceilInt(segmentHeight() + 4));
}

QList<QRectF> BrimSegmented::segmentRects() const {
    QList<QRectF> rects;
    const auto n = static_cast<qreal>(options_.size());
    // Avoids dividing by zero below.
    if (n == 0) return rects;
    // The reverse of the sum in `sizeHint`: at width 176 three cells get (176 - 4 - 4) / 3 = 56
    // each. Any other width is shared out equally.
    const qreal cell = (width() - 4 - (n - 1) * 2) / n;
    const qreal top = (height() - segmentHeight()) / 2.0;
    for (qsizetype i = 0; i < options_.size(); ++i) {
        rects.append(QRectF(2 + static_cast<qreal>(i) * (cell + 2), top, cell, segmentHeight()));
    }
    return rects;
}

int BrimSegmented::segmentAt(QPointF pos) const {
    const QList<QRectF> rects = segmentRects();
    for (qsizetype i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(pos)) return static_cast<int>(i);
    }
    // The gaps between segments and the rim of the track belong to no segment.
    return -1;
}

void BrimSegmented::mousePressEvent(QMouseEvent* event) {
    // Only remembers the segment; nothing is picked until the release. Pressing another button
    // forgets it.
    pressed_ = event->button() == Qt::LeftButton ? segmentAt(event->position()) : -1;
}

void BrimSegmented::mouseReleaseEvent(QMouseEvent* event) {
    const int at = segmentAt(event->position());
    // The press is cleared before any check, so it cannot carry over into a later release. A pick
    // needs the left button to go up over the segment where it went down; sliding off before
    // letting go cancels it.
    const int was = std::exchange(pressed_, -1);
    if (event->button() != Qt::LeftButton || at < 0 || at != was || !isEnabled()) return;
    // Stored before the signal, so a listener that reads `selection()` gets the new value.
    selection_ = options_[at].first;
    update();
    Q_EMIT picked(selection_);
}

void BrimSegmented::keyPressEvent(QKeyEvent* event) {
    // Stays -1 when the selection matches no option; with options to choose from, either arrow
    // then lands on the first.
    int current = -1;
    for (qsizetype i = 0; i < options_.size(); ++i) {
        if (options_[i].first == selection_) current = static_cast<int>(i);
    }
    int next = current;
    if (event->key() == Qt::Key_Left)
        next = std::max(0, current - 1);
    else if (event->key() == Qt::Key_Right)
        next = std::min(static_cast<int>(options_.size()) - 1, current + 1);
    else
        return QWidget::keyPressEvent(event);
    // At either end the arrow leaves `next` at `current`, so nothing is emitted, unlike a click on
    // the selected segment. The key still counts as handled.
    if (next < 0 || next == current) return;
    selection_ = options_[next].first;
    update();
    Q_EMIT picked(selection_);
}

void BrimSegmented::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Set before anything is drawn, so track, plate and titles dim together.
    if (!isEnabled()) p.setOpacity(kDisabledOpacity);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::fill().resolve(this));
    p.drawPath(continuousRoundedRect(QRectF(rect()), 10));
    const QList<QRectF> rects = segmentRects();
    const QFont& font = segmentFont();
    for (qsizetype i = 0; i < options_.size(); ++i) {
        const bool selected = options_[i].first == selection_;
        const QRectF cell = rects[i];
        if (selected) {
            // A faint copy of the plate 1 pt lower serves as its shadow, so it goes down first.
            p.setBrush(QColor::fromRgbF(0, 0, 0, 0.05f));
            p.drawPath(continuousRoundedRect(cell.translated(0, 1), 8));
            p.setBrush(Palette::raised().resolve(this));
            p.drawPath(continuousRoundedRect(cell, 8));
        }
        const qreal room = cell.width() - 16;
        // In a cell narrower than its padding the room would be negative, hence the floor at 0.
        const QString shown = ExactText::elided(font, options_[i].second, std::max<qreal>(0, room));
        p.setPen((selected ? Palette::textPrimary() : Palette::textMuted()).resolve(this));
        // Centred by the width of the elided text, not of the full title.
        const qreal x = cell.center().x() - ExactText::width(font, shown) / 2;
        ExactText::draw(p, QPointF(x, cell.center().y() + ExactText::capHeight(font) / 2), font,
                        shown);
        // Without this the next segment's plate would be outlined in the text colour.
        p.setPen(Qt::NoPen);
    }
}

// ---- slider

LimitTrack SliderGeometry::track(int lower, int upper) {
    return LimitTrack{lower, upper, lower, upper, kKnob / 2, {}};
}

qreal SliderGeometry::fillWidth(qreal knobCentre) {
    // 6 is the bar's height, so even the shortest fill keeps both rounded ends.
    return std::max<qreal>(knobCentre, 6);
}

BrimSlider::BrimSlider(int value, int lower, int upper, QWidget* parent)
    : QWidget(parent), value_(value), drag_(SliderGeometry::track(lower, upper)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(SliderGeometry::kHeight));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Charge limit"));
    setAccessibleDescription(accessibleValue());
}

void BrimSlider::setValue(int value) {
    // During a drag the knob follows the draft, so a value set meanwhile does not pull it from
    // under the pointer.
    if (value == value_) return;
    value_ = value;
    setAccessibleDescription(accessibleValue());
    update();
}

QString BrimSlider::accessibleValue() const {
    return QStringLiteral("%1 percent").arg(value_);
}

qreal BrimSlider::knobCentre() const {
    // The draft is fractional, so the knob glides with the pointer, while `drafted` reports whole
    // values.
    return drag_.track().position(drag_.draft().value_or(value_), width());
}

QSize BrimSlider::sizeHint() const {
    return QSize(218, static_cast<int>(SliderGeometry::kHeight));
}

void BrimSlider::follow(const LimitDrag::Step& step) {
    // Every change of a drag is told, even one that lands on the same value.
    if (!step.drafted) return;
    update();
    Q_EMIT drafted(step.value);
}

void BrimSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isEnabled())
        follow(drag_.begin(event->position().x(), width()));
}

void BrimSlider::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button of its own, so the held buttons are tested instead.
    if ((event->buttons() & Qt::LeftButton) && isEnabled())
        follow(drag_.move(event->position().x(), width()));
}

void BrimSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !drag_.isDragging()) return;
    // The commit goes out before the draft is withdrawn, so a caller can store the new value first
    // and has no moment of falling back to the old one.
    if (const std::optional<int> v = drag_.end()) Q_EMIT committed(*v);
    update();
    Q_EMIT drafted(std::nullopt);
}

void BrimSlider::keyPressEvent(QKeyEvent* event) {
    int delta = 0;
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Right)
        delta = 1;
    else if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Left)
        delta = -1;
    if (delta == 0 || !isEnabled()) return QWidget::keyPressEvent(event);
    // Steps from `value_`, which stays unchanged here. If the caller has not passed the commit
    // back before the next key press, the same value is proposed again.
    Q_EMIT committed(drag_.track().stepped(value_, delta));
}

void BrimSlider::changeEvent(QEvent* event) {
    // A slider disabled mid-drag never sees the release: the draft is dropped, not committed.
    if (event->type() == QEvent::EnabledChange && !isEnabled() && drag_.abandon())
        Q_EMIT drafted(std::nullopt);
    if (event->type() == QEvent::EnabledChange) update();
    QWidget::changeEvent(event);
}

void BrimSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    const qreal c = knobCentre();
    const qreal mid = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::track().resolve(this));
    p.drawRoundedRect(QRectF(0, mid - 3, width(), 6), 3, 3);
    p.setBrush(Palette::accent().resolve(this));
    // The fill ends at the knob's centre, so its rounded end is hidden beneath the knob.
    p.drawRoundedRect(QRectF(0, mid - 3, SliderGeometry::fillWidth(c), 6), 3, 3);
    // In the height of 22 the knob spans 2 to 20. Its shadow, moved down by 1 and grown by 1,
    // reaches exactly 22, so it is not clipped.
    const QRectF knob(c - 9, mid - 9, 18, 18);
    dropShadow(p, knob, 0.25, 2, 1);
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

}  // namespace tw::design
