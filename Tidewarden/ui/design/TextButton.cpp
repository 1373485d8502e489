/*
 * Paints its text in the accent colour and sizes itself to it, leaving clicks and key presses to
 * QAbstractButton.
 */
#include "Tidewarden/ui/design/TextButton.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {

TextButton::TextButton(const QString& text, QFont font, QWidget* parent)
    : QAbstractButton(parent), font_(std::move(font)) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QSize TextButton::sizeHint() const {
    // Measured in font_, as paintEvent() draws with it; the widget's own font could give a
    // different size.
    const QFontMetricsF metrics(font_);
    return {int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height()))};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor color = Palette::accent().resolve(this);
    if (isDown()) color.setAlphaF(0.6f);
    painter.setPen(color);
    painter.setFont(font_);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

}  // namespace tw::design
