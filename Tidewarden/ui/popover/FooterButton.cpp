/*
 * Paints a footer button by hand on top of QAbstractButton, which supplies the clicks, the down
 * state and the stored text. Whether that text is empty is what separates the two forms: the size
 * hints and the painting test it instead of a flag of their own. Measuring and drawing share one
 * font and one text helper, so the width asked for matches the label painted.
 */
#include "Tidewarden/ui/popover/FooterButton.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::popover {

namespace {

constexpr qreal kSymbolGap = 6;
// Room kept beside the label, so a title cut short never touches the plate's edge.
constexpr qreal kSideRoom = 8;
// A plain button only dims its label while it is held down.
constexpr qreal kPressedOpacity = 0.6;

}  // namespace

FooterButton::FooterButton(const QString& title, std::string symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setText(title);
    setAccessibleName(title);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

FooterButton::FooterButton(std::string symbol, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setFixedSize(kSymbolOnlyWidth, kHeight);
}

const QFont& FooterButton::titleFont() {
    // Built on the first call and shared by every button; the reference stays valid until the
    // program ends.
    static const QFont font = design::Typography::font(design::Face::medium, kTitlePoints);
    return font;
}

qreal FooterButton::labelWidth() const {
    if (text().isEmpty()) return kSymbolOnlyWidth;
    // The symbol is drawn in a square whose side is the font's ascent, so the ascent stands in for
    // its width here as in paintEvent.
    return design::ExactText::ascent(titleFont()) + kSymbolGap +
           design::ExactText::width(titleFont(), text());
}

QSize FooterButton::sizeHint() const {
    if (text().isEmpty()) return {kSymbolOnlyWidth, kHeight};
    // Rounded up, since losing a fraction would cut the title short: a label of 70.2 plus 16 of
    // side room asks for 87, not 86.
    return {static_cast<int>(std::ceil(labelWidth() + 2 * kSideRoom)), kHeight};
}

QSize FooterButton::minimumSizeHint() const {
    // A title cut short still shows its symbol.
    return {kSymbolOnlyWidth, kHeight};
}

void FooterButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF box(rect());
    design::cardSurface(p, this, box, kCornerRadius);
    // Set after the card is drawn, so the plate keeps full strength and just the symbol and title
    // fade.
    if (isDown()) p.setOpacity(kPressedOpacity);
    const QColor color = design::Palette::textPrimary().resolve(this);
    if (text().isEmpty()) {
        design::SymbolIcon::draw(p, box, symbol_, kSymbolOnlyPoints, color);
        return;
    }
    const QFont& font = titleFont();
    const qreal side = design::ExactText::ascent(font);
    // With an ascent of 12, a box 120 wide leaves 120 - 16 - 12 - 6 = 86 for the title. At the
    // minimum width of 32 the sum is -2, which the clamp turns into 0.
    const qreal room = std::max<qreal>(0, box.width() - 2 * kSideRoom - side - kSymbolGap);
    const QString shown = design::ExactText::elided(font, text(), room);
    // Measured from the text after cutting, so symbol and title stay centred together when the
    // title is shortened.
    const qreal contentW = side + kSymbolGap + design::ExactText::width(font, shown);
    qreal x = box.center().x() - contentW / 2;
    design::SymbolIcon::draw(p, QRectF(x, box.center().y() - side / 2, side, side), symbol_,
                             kTitlePoints, color);
    x += side + kSymbolGap;
    p.setPen(color);
    design::ExactText::draw(
        p, QPointF(x, box.center().y() + design::ExactText::capHeight(font) / 2), font, shown);
}

}  // namespace tw::popover
