/*
 * Builds and paints a tinted notice box and a sidebar entry. The box leaves its symbol, texts and
 * actions to child widgets in one row and paints only the rounded background behind them. The
 * entry paints everything itself from two flags, active and hovering, and each change of them
 * through setActive or the enter and leave events asks for a repaint. Both take their colours from
 * the tone, with the palette's accent standing in for some tones.
 */
#include "Tidewarden/ui/design/Notices.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

// These two tones are drawn in the palette's accent colours instead of the tone's own.
bool accentTone(Tone tone) {
    return tone == Tone::info || tone == Tone::primary;
}

// Both fonts are built on the first call and shared by all entries, so the returned reference
// stays valid.
const QFont& navFont(bool active) {
    static const QFont medium = Typography::font(Face::medium, 12.35);
    static const QFont regular = Typography::font(Face::regular, 12.35);
    return active ? medium : regular;
}

}  // namespace

// ---- inline alert

Color InlineAlert::symbolColor(Tone tone) {
    return accentTone(tone) ? Palette::accent() : tone.solid();
}

Color InlineAlert::boxColor(Tone tone) {
    if (tone == Tone::neutral) return Palette::fill();
    if (accentTone(tone)) return Palette::accentSoft();
    return tone.soft();
}

InlineAlert::InlineAlert(Tone tone, std::string symbol, const QString& title,
                         std::optional<QString> message, QWidget* parent)
    : QWidget(parent), tone_(tone), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(12, 12, 12, 12);
    row_->setSpacing(10);
    auto* icon = new SymbolView(symbol, 13, symbolColor(tone), this);
    icon->setContentsMargins(0, 1, 0, 0);
    row_->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ =
        new WrappedText(title, Typography::font(Face::semibold, 11.875), tone.foreground(), this);
    title_->setObjectName(QStringLiteral("titleText"));
    texts->addWidget(title_);
    if (message) {
        message_ = new WrappedText(*message, Typography::font(Face::regular, 11.4),
                                   Palette::textSecondary(), this);
        message_->setObjectName(QStringLiteral("messageText"));
        texts->addWidget(message_);
    }
    // Taller actions leave the texts at the top, beside the symbol.
    texts->addStretch(1);
    // The stretch gives the texts all spare width, while the symbol and the actions keep their
    // own.
    row_->addLayout(texts, 1);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Lets the surrounding layout ask for the height at a given width; the wrapped texts need more
    // height as the box gets narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void InlineAlert::addAction(QWidget* action) {
    action->setParent(this);
    row_->addWidget(action, 0, Qt::AlignTop);
}

void InlineAlert::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(boxColor(tone_).resolve(this));
    p.drawPath(continuousRoundedRect(QRectF(rect()), 12));
}

// ---- navigation item

NavItem::NavItem(const QString& title, std::string symbol, Tone tone, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tone_(tone) {
    setText(title);
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NavItem::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    // Read out as the selected entry.
    setCheckable(active);
    // setChecked has no effect on a button that is not checkable, so setCheckable has to run
    // first.
    setChecked(active);
    update();
}

// Only a neutral entry's symbol changes with the active state; other tones keep one colour.
Color NavItem::iconColor() const {
    if (accentTone(tone_)) return Palette::accent();
    if (tone_ == Tone::neutral) return active_ ? Palette::textPrimary() : Palette::textMuted();
    return tone_.solid();
}

QSize NavItem::sizeHint() const {
    // Measured in the active font whatever the state, so the hint does not change when the
    // selection moves. The fixed parts add up to 55: a title 60.2 wide gives 115.2, rounded up to
    // 116.
    const qreal w = 10 + 18 + 9 + ExactText::width(navFont(true), text()) + 8 + 10;
    return QSize(static_cast<int>(std::ceil(w)), 30);
}

void NavItem::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void NavItem::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void NavItem::changeEvent(QEvent* event) {
    // A hidden or disabled entry gets no leave event; it is not hovered once it comes back.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) hovering_ = false;
    QAbstractButton::changeEvent(event);
}

void NavItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    if (active_) {
        // A faint black plate goes first, one point lower than the raised one. At a height of 30
        // it spans 1 to 30 and the raised plate 0 to 29, so a thin edge shows below as a shadow.
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.08f));
        p.drawPath(continuousRoundedRect(box.adjusted(0, 1, 0, 0).translated(0, 0), 10));
        p.setBrush(Palette::raised().resolve(this));
        p.drawPath(continuousRoundedRect(box.adjusted(0, 0, 0, -1), 10));
    } else if (hovering_) {
        p.setBrush(Palette::fill().resolve(this));
        p.drawPath(continuousRoundedRect(box, 10));
    }
    const qreal mid = box.center().y();
    SymbolIcon::draw(p, QRectF(10, mid - 9, 18, 18), symbol_, 12.5, iconColor().resolve(this));
    const QFont& font = navFont(active_);
    // What is left after the insets, symbol and gap: 103 at a width of 150. In a very narrow entry
    // it turns negative, hence the floor of 0 below.
    const qreal room = box.width() - 10 - 18 - 9 - 10;
    const QString shown = ExactText::elided(font, text(), std::max<qreal>(0, room));
    p.setPen((active_ ? Palette::textPrimary() : Palette::textMuted()).resolve(this));
    ExactText::draw(p, QPointF(10 + 18 + 9, mid + ExactText::capHeight(font) / 2), font, shown);
}

}  // namespace tw::design
