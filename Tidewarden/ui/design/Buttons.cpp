/*
 * Paints a push button whose colours, font and size come from its `BrimButtonStyle`. The style's
 * methods turn a kind and the enabled and pressed states into colours, and `BrimButton` measures
 * its label with the same fonts it paints with. Qt's pressed and released signals lead to
 * `followPressed`, which eases `scale_`; each step asks for a repaint, and `paintEvent` reads the
 * scale, the style and the state afresh. Changes of symbol or style also ask the layout for a new
 * size.
 */
#include "Tidewarden/ui/design/Buttons.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

constexpr qreal kSymbolGap = 6;

// Scales the alpha of both variants, so the result still follows the appearance it is resolved in.
// An alpha of 0.5 at opacity 0.7 becomes 0.35.
Color withOpacity(const Color& c, qreal opacity) {
    QColor light = c.light(), dark = c.dark();
    light.setAlphaF(static_cast<float>(light.alphaF() * opacity));
    dark.setAlphaF(static_cast<float>(dark.alphaF() * opacity));
    return Color(light, dark);
}

}  // namespace

// The two sizes repeat those of `textPoints()`, which the symbol is drawn with: change both
// together, or the symbol and the text drift apart.
const QFont& BrimButtonStyle::font() const {
    static const QFont small = Typography::font(Face::medium, 11.875);
    static const QFont regular = Typography::font(Face::medium, 12.35);
    return compact ? small : regular;
}

Color BrimButtonStyle::text(bool enabled) const {
    if (!enabled) return Palette::textFaint();
    switch (kind) {
        case BrimButtonKind::primary:
        case BrimButtonKind::deepBlue:
            return Palette::onAccent();
        case BrimButtonKind::secondary:
            return Palette::textPrimary();
        case BrimButtonKind::destructive:
            return Tone(Tone::danger).foreground();
        case BrimButtonKind::ghost:
            return Palette::accent();
    }
    return Palette::textPrimary();
}

// The disabled case is decided before the kind, so a disabled ghost button has a plate while an
// enabled one at rest has none.
std::optional<Color> BrimButtonStyle::plate(bool enabled, bool pressed) const {
    if (!enabled) return Palette::fill();
    switch (kind) {
        case BrimButtonKind::primary:
        case BrimButtonKind::deepBlue:
            return pressed ? withOpacity(Palette::accent(), 0.85) : Palette::accent();
        case BrimButtonKind::secondary:
            return pressed ? Palette::fillPressed() : Palette::fill();
        case BrimButtonKind::destructive: {
            const Color soft = Tone(Tone::danger).soft();
            return pressed ? withOpacity(soft, 0.7) : soft;
        }
        case BrimButtonKind::ghost:
            if (pressed) return Palette::fill();
            return std::nullopt;
    }
    return std::nullopt;
}

BrimButton::BrimButton(const QString& text, BrimButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style) {
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(style.fullWidth ? QSizePolicy::Expanding : QSizePolicy::Maximum,
                  QSizePolicy::Fixed);
    // Qt also emits released when the held pointer leaves the plate and pressed when it comes
    // back, so the look follows both.
    connect(this, &QAbstractButton::pressed, this, &BrimButton::followPressed);
    connect(this, &QAbstractButton::released, this, &BrimButton::followPressed);
}

void BrimButton::setSymbol(std::optional<std::string> symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    updateGeometry();
    update();
}

void BrimButton::setStyle(BrimButtonStyle style) {
    // Pages set the style they have at every sync; only a new one lays out and draws again.
    if (style.kind == style_.kind && style.compact == style_.compact &&
        style.fullWidth == style_.fullWidth) {
        return;
    }
    style_ = style;
    updateGeometry();
    update();
}

// The symbol takes a square as high as the font's ascent, plus the gap: a 60 pt text with a 12 pt
// ascent gives 78. `paintEvent` reckons the same width, and the two must agree or labels are cut.
qreal BrimButton::labelWidth() const {
    qreal w = ExactText::width(style_.font(), text());
    if (symbol_) w += ExactText::ascent(style_.font()) + kSymbolGap;
    return w;
}

// The width is rounded up, since a fraction lost here would cut the label with an ellipsis.
QSize BrimButton::sizeHint() const {
    const QSizeF s = style_.size(labelWidth());
    return QSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(s.height()));
}

QSize BrimButton::minimumSizeHint() const {
    // A label cut to one line still shows a letter and the ellipsis.
    const QSizeF s = style_.size(ExactText::width(style_.font(), QStringLiteral("W…")));
    return QSize(static_cast<int>(std::ceil(s.width())), static_cast<int>(s.height()));
}

// Tests the plate at its full size, not as shrunk by `scale_`, so a press near the edge holds
// while the plate eases inwards. The corners outside the curve don't answer.
bool BrimButton::hitButton(const QPoint& pos) const {
    return continuousRoundedRect(QRectF(rect()), BrimButtonStyle::kCornerRadius)
        .contains(QPointF(pos));
}

void BrimButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}

void BrimButton::followPressed() {
    const bool down = isDown();
    // A repeated signal for the state already drawn must not restart the easing.
    if (down == drawnDown_) return;
    drawnDown_ = down;
    Motion::animate(this, "scale", scale_, down ? BrimButtonStyle::kPressedScale : 1.0,
                    BrimButtonStyle::kPressMs, QEasingCurve::OutCubic, [this](qreal v) {
                        scale_ = v;
                        update();
                    });
    update();
}

void BrimButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const bool enabled = isEnabled();
    const bool pressed = isDown();
    if (!enabled) p.setOpacity(BrimButtonStyle::kDisabledOpacity);
    const QRectF box(rect());
    // Scales about the centre: without the two moves the plate would shrink towards its top left
    // corner. At 0.97 a 100 pt wide plate draws from 1.5 to 98.5.
    p.translate(box.center());
    p.scale(scale_, scale_);
    p.translate(-box.center());
    if (auto plate = style_.plate(enabled, pressed)) {
        p.setPen(Qt::NoPen);
        p.setBrush(plate->resolve(this));
        p.drawPath(continuousRoundedRect(box, BrimButtonStyle::kCornerRadius));
    }
    const QFont& font = style_.font();
    const qreal pad = style_.horizontalPadding();
    // Only the text gives way when space is short. In a regular button 100 pt wide, 72 are left
    // inside the padding, and an 18 pt symbol part leaves 54 for the text.
    const qreal room = std::max<qreal>(0, box.width() - 2 * pad);
    const qreal symbolW = symbol_ ? ExactText::ascent(font) + kSymbolGap : 0;
    const QString shown = ExactText::elided(font, text(), room - symbolW);
    const qreal contentW = symbolW + ExactText::width(font, shown);
    qreal x = box.center().x() - contentW / 2;
    const QColor color = style_.text(enabled).resolve(this);
    if (symbol_) {
        const qreal side = ExactText::ascent(font);
        SymbolIcon::draw(p, QRectF(x, box.center().y() - side / 2, side, side), *symbol_,
                         style_.textPoints(), color);
        x += symbolW;
    }
    p.setPen(color);
    // Half the capital height below the middle centres the capitals: with 8 pt capitals in a 34 pt
    // button the baseline is at 21.
    ExactText::draw(p, QPointF(x, box.center().y() + ExactText::capHeight(font) / 2), font, shown);
}

}  // namespace tw::design
