#include "Tidewarden/ui/design/TextLine.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {

TextLine::TextLine(const QString& text, QFont font, Color color, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), color_(std::move(color)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void TextLine::setPlainText(const QString& text) {
    if (text == text_) return;
    // A live figure changes every second; only a new width needs the layout again.
    const bool resized =
        std::ceil(ExactText::width(font_, text)) != std::ceil(ExactText::width(font_, text_));
    text_ = text;
    setAccessibleName(text_);
    if (resized) updateGeometry();
    update();
}

void TextLine::setColor(Color color) {
    if (color == color_) return;
    color_ = std::move(color);
    update();
}

void TextLine::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QString TextLine::elidedText(qreal width) const {
    if (ExactText::width(font_, text_) <= width + 0.01) return text_;
    // Measured at the size Qt loaded, so the width is scaled back to it.
    return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width / ExactText::scale(font_));
}

QSize TextLine::sizeHint() const {
    const qreal h = ExactText::ascent(font_) + ExactText::descent(font_);
    return QSize(static_cast<int>(std::ceil(ExactText::width(font_, text_))),
                 static_cast<int>(std::ceil(h)));
}

QSize TextLine::minimumSizeHint() const {
    // Room for a letter and the ellipsis; the rest is cut.
    return QSize(static_cast<int>(std::ceil(ExactText::width(font_, QStringLiteral("W…")))),
                 sizeHint().height());
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QString shown = elidedText(width());
    const qreal w = ExactText::width(font_, shown);
    qreal x = 0;
    if (alignment_ & Qt::AlignRight)
        x = width() - w;
    else if (alignment_ & Qt::AlignHCenter)
        x = (width() - w) / 2;
    // Centred on the line by the capital height, as plates and symbols beside it are.
    const qreal baseline = height() / 2.0 + ExactText::capHeight(font_) / 2;
    p.setPen(color_.resolve(this));
    ExactText::draw(p, QPointF(x, baseline), font_, shown);
}

}  // namespace tw::design
