/*
 * Builds and paints the headings and coloured marks from toolkit tones, fonts and symbols. The row
 * widgets fill a horizontal layout in their constructors, and two of them later take a trailing
 * accessory that replaces the one before. The tile and the pill paint themselves from stored
 * state, so their setters end in a repaint. The help button creates its popup on first use, keeps
 * it for later openings and discards it when the text changes.
 */
#include "Tidewarden/ui/design/Headers.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/design/UnitText.hpp"

namespace tw::design {
namespace {

// Rounds up, so a fractional measure such as 67.3 becomes 68 and the widget is not narrower than
// what it paints.
int ceilInt(qreal v) {
    return static_cast<int>(std::ceil(v));
}

}  // namespace

IconTile::IconTile(std::string symbol, Tone tone, qreal size, bool filled, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), tone_(tone), size_(size), filled_(filled) {
    // The widget takes whole pixels, while painting keeps the exact `size_`.
    setFixedSize(ceilInt(size), ceilInt(size));
}

// Setting the symbol it already has returns early and costs no repaint, so callers can sync
// freely.
void IconTile::setSymbol(std::string symbol) {
    if (symbol == symbol_) return;
    symbol_ = std::move(symbol);
    update();
}

void IconTile::setTone(Tone tone) {
    if (tone == tone_) return;
    tone_ = tone;
    update();
}

QSize IconTile::sizeHint() const {
    return QSize(ceilInt(size_), ceilInt(size_));
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size_, size_);
    p.setPen(Qt::NoPen);
    p.setBrush((filled_ ? tone_.solid() : tone_.soft()).resolve(this));
    p.drawPath(continuousRoundedRect(box, cornerRadius(size_)));
    const QColor symbol = filled_ ? QColor(Qt::white) : tone_.foreground().resolve(this);
    // A 20 pt tile gets corners of 6 pt and a symbol of 9.2 pt.
    SymbolIcon::draw(p, box, symbol_, symbolPoints(size_), symbol);
}

HelpButton::HelpButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a mouse click does not move the focus here.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("More information"));
    // Goes through the setter so that the tool tip and the accessible description are filled too;
    // `popup_` is still null here.
    setHelpText(text);
    connect(this, &QAbstractButton::clicked, this, &HelpButton::toggle);
}

HelpButton::~HelpButton() {
    // The popup has no parent, so Qt would not delete it with the button.
    delete popup_;
}

void HelpButton::setHelpText(const QString& text) {
    text_ = text;
    setPlainToolTip(this, text);
    setAccessibleDescription(text);
    // The popup's label got its text when it was built, so a stale popup is thrown away, closing
    // it if open, and the next `toggle` builds another.
    if (popup_) {
        delete popup_;
        popup_ = nullptr;
    }
}

bool HelpButton::isShowing() const {
    // A click elsewhere hides the popup but does not delete it, so the pointer alone does not tell
    // whether it shows.
    return popup_ && popup_->isVisible();
}

QWidget* HelpButton::popup() const {
    return popup_;
}

QSize HelpButton::sizeHint() const {
    return QSize(14, 14);
}

void HelpButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    SymbolIcon::draw(p, QRectF(rect()), "questionmark.circle", 11.5,
                     Palette::textFaint().resolve(this));
}

// The widgets are built once, but colours, size and position are worked out at every opening,
// because the appearance or the button's place may have changed since the last one.
void HelpButton::toggle() {
    if (isShowing()) {
        popup_->hide();
        return;
    }
    if (!popup_) {
        // A window of its own, so it is not parented: it follows this button's appearance.
        popup_ = new QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint);
        // The click that closes it by landing on this button must not open it again.
        popup_->setAttribute(Qt::WA_NoMouseReplay);
        auto* column = new QVBoxLayout(popup_);
        column->setContentsMargins(12, 12, 12, 12);
        auto* label = new QLabel(popup_);
        setPlainText(label, keepUnitsWithValues(text_));
        label->setWordWrap(true);
        label->setFont(Typography::font(Face::regular, 11.4));
        // The fixed width settles where the lines wrap, and so the height. With the margins the
        // popup is 260 + 12 + 12 = 284 pt wide.
        label->setFixedWidth(static_cast<int>(kPopupWidth));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(label);
    }
    const Appearance appearance = appearanceOf(this);
    setAppearance(popup_, appearance);
    QPalette palette = popup_->palette();
    palette.setColor(QPalette::Window, Palette::raised().resolve(appearance));
    palette.setColor(QPalette::WindowText, Palette::textSecondary().resolve(appearance));
    popup_->setPalette(palette);
    popup_->setAutoFillBackground(true);
    // The size must be final before the move below, which centres by the popup's width.
    popup_->adjustSize();
    // Below the button, centred on it, as an arrow on its bottom edge would place it.
    const QPoint below = mapToGlobal(QPoint(width() / 2, height()));
    // A button 14 pt wide at global x 400 has its centre at 407, so a popup 284 pt wide starts at
    // 407 - 142 = 265. The 4 leaves a gap under the button.
    popup_->move(below.x() - popup_->width() / 2, below.y() + 4);
    popup_->show();
}

PanelTitle::PanelTitle(const QString& title, std::string symbol, Tone tone, QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(7);
    row_->addWidget(new IconTile(std::move(symbol), tone, 20, false, this));
    // Stretch 1 gives the title all the spare width, which pushes an accessory added later to the
    // trailing edge.
    row_->addWidget(
        new TextLine(title, Typography::font(Face::semibold, 11.875), Palette::textPrimary(), this),
        1);
}

CardTitleRow::CardTitleRow(const QString& title, std::string symbol, Tone tone, const QString& help,
                           QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)) {
    setMinimumHeight(20);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(7);
    row_->addWidget(new IconTile(std::move(symbol), tone, 20, false, this));
    // No stretch here, so the help button stays right after the title and the card decides what
    // fills the rest.
    row_->addWidget(new TextLine(title, Typography::cardTitle(), Palette::textPrimary(), this));
    row_->addWidget(new HelpButton(help, this));
}

void PanelTitle::setAccessory(QWidget* accessory) {
    // Deletion waits for the event loop, so an accessory may be replaced from within one of its
    // own signals. Passing null just removes it.
    if (accessory_) accessory_->deleteLater();
    accessory_ = accessory;
    if (accessory) row_->addWidget(accessory, 0, Qt::AlignVCenter);
}

SectionHeader::SectionHeader(Fields fields, QWidget* parent)
    : QWidget(parent), row_(new QHBoxLayout(this)) {
    row_->setContentsMargins(4, 0, 4, 0);
    row_->setSpacing(7);
    if (fields.symbol) {
        auto* symbol =
            new SymbolView(fields.symbol->toStdString(), 12, Palette::textSecondary(), this);
        // A fixed column wider than the 12 pt symbol makes titles start at the same x whichever
        // symbol is used.
        symbol->setFixedWidth(16);
        row_->addWidget(symbol);
    }
    title_ = new TextLine(fields.title, Typography::cardTitle(), Palette::textPrimary(), this);
    row_->addWidget(title_, 0);
    if (fields.help) {
        help_ = new HelpButton(*fields.help, this);
        row_->addWidget(help_);
    }
    if (fields.subtitle) {
        // Added to the row's spacing of 7, this sets the subtitle 9 pt from what precedes it.
        row_->addSpacing(2);
        subtitle_ =
            new TextLine(*fields.subtitle, Typography::caption(), Palette::textMuted(), this);
        row_->addWidget(subtitle_, 0);
    }
    // The trailing space takes what is left; the texts give way (and are cut) before it goes
    // below 8 pt.
    row_->addStretch(1);
    // The layout puts its own 7 before the accessory, so 1 more makes the least gap 8.
    row_->addSpacing(8 - 7);
    setMinimumHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SectionHeader::setAccessory(QWidget* accessory) {
    if (accessory_) accessory_->deleteLater();
    accessory_ = accessory;
    if (accessory) {
        accessory->setParent(this);
        // The texts give way before the accessory does.
        accessory->setMinimumWidth(accessory->sizeHint().width());
        row_->addWidget(accessory, 0, Qt::AlignVCenter);
        // `setParent` hides a widget, so one added to a header already on screen must be shown
        // explicitly.
        accessory->show();
    }
}

Eyebrow::Eyebrow(const QString& text, QWidget* parent)
    : TextLine(text, Typography::font(Face::medium, 11.4), Palette::textMuted(), parent) {}

namespace {

// Built on first call rather than at program start, when the application object fonts rely on may
// not exist yet.
const QFont& pillFont() {
    static const QFont font = Typography::font(Face::medium, 11.4);
    return font;
}

}  // namespace

StatusPill::StatusPill(const QString& text, Tone tone, bool dot, QWidget* parent)
    : TextWidget(text, pillFont(), tone.foreground(), parent), tone_(tone), dot_(dot) {
    // Maximum keeps the capsule from growing past its text, yet lets it shrink towards
    // `minimumSizeHint`, where the text is cut.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void StatusPill::setTone(Tone tone) {
    if (tone == tone_) return;
    tone_ = tone;
    // The base class holds the text colour; the capsule and dot read `tone_` when painting.
    setColor(tone.foreground());
    update();
}

void StatusPill::setDot(bool dot) {
    if (dot_ == dot) return;
    dot_ = dot;
    // The dot changes the width by 11, so the layout must ask for the hint again; a new tone needs
    // only a repaint.
    updateGeometry();
    update();
}

QSize StatusPill::sizeHint() const {
    const qreal textW = ExactText::width(font(), text());
    // Padding of 8 at both ends, and 6 + 5 for the dot and its gap. A text 40.3 wide with a dot
    // needs 67.3, returned as 68.
    const qreal w = 8 + (dot_ ? 6 + 5 : 0) + textW + 8;
    const qreal h = 2.5 + ExactText::ascent(pillFont()) + ExactText::descent(pillFont()) + 2.5;
    return QSize(ceilInt(w), ceilInt(h));
}

QSize StatusPill::minimumSizeHint() const {
    // Room for one wide letter and the ellipsis, the least that still reads as a cut text.
    const qreal w = 8 + (dot_ ? 11 : 0) + ExactText::width(pillFont(), QStringLiteral("W…")) + 8;
    return QSize(ceilInt(w), sizeHint().height());
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(tone_.soft().resolve(this));
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    qreal x = 8;
    if (dot_) {
        p.setBrush(tone_.solid().resolve(this));
        p.drawEllipse(QRectF(x, box.center().y() - 3, 6, 6));
        x += 11;
    }
    // `x` already includes the dot, so only the trailing padding is left to subtract. At the
    // hinted width the whole text fits.
    const QString shown = ExactText::elided(font(), text(), box.width() - x - 8);
    p.setPen(shownColor());
    // The baseline lies half a capital's height below the middle, which centres capitals: in a
    // pill 20 high with capitals 8 high it is at 14.
    ExactText::draw(p, QPointF(x, box.center().y() + ExactText::capHeight(font()) / 2), font(),
                    shown);
}

}  // namespace tw::design
