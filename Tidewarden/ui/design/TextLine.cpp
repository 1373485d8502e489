#include "Tidewarden/ui/design/TextLine.hpp"

#include <QPainter>
#include <cmath>

#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {

TextLine::TextLine(const QString& text, QFont font, Color color, QWidget* parent)
    : TextWidget(text, std::move(font), std::move(color), parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextLine::textChanged(const QString& before) {
    // A live figure changes every second; only a new width needs the layout again.
    if (std::ceil(ExactText::width(font(), text())) != std::ceil(ExactText::width(font(), before)))
        updateGeometry();
}

void TextLine::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QString TextLine::elidedText(qreal width) const {
    return ExactText::elided(font(), text(), width);
}

QSize TextLine::sizeHint() const {
    const qreal h = ExactText::ascent(font()) + ExactText::descent(font());
    return QSize(static_cast<int>(std::ceil(ExactText::width(font(), text()))),
                 static_cast<int>(std::ceil(h)));
}

QSize TextLine::minimumSizeHint() const {
    // Room for a letter and the ellipsis; the rest is cut.
    return QSize(static_cast<int>(std::ceil(ExactText::width(font(), QStringLiteral("W…")))),
                 sizeHint().height());
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QString shown = elidedText(width());
    const qreal w = ExactText::width(font(), shown);
    qreal x = 0;
    if (alignment_ & Qt::AlignRight)
        x = width() - w;
    else if (alignment_ & Qt::AlignHCenter)
        x = (width() - w) / 2;
    // Centred on the line by the capital height, as plates and symbols beside it are.
    const qreal baseline = height() / 2.0 + ExactText::capHeight(font()) / 2;
    p.setPen(shownColor());
    ExactText::draw(p, QPointF(x, baseline), font(), shown);
}

}  // namespace tw::design
