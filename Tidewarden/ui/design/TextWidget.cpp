/*
 * Stores a text, font and colour for derived widgets, and passes on only real changes.
 */
#include "Tidewarden/ui/design/TextWidget.hpp"

#include <utility>

namespace tw::design {

TextWidget::TextWidget(const QString& text, QFont font, Color color, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), color_(std::move(color)) {
    setAccessibleName(text_);
}

void TextWidget::setPlainText(const QString& text) {
    if (text == text_) return;
    // text_ must hold the new text before textChanged() runs, since an override may compare text()
    // with `before`.
    const QString before = std::exchange(text_, text);
    setAccessibleName(text_);
    textChanged(before);
    update();
}

void TextWidget::setColor(Color color) {
    if (color == color_) return;
    color_ = std::move(color);
    update();
}

void TextWidget::textChanged(const QString&) {
    updateGeometry();
}

}  // namespace tw::design
