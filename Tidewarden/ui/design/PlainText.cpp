#include "Tidewarden/ui/design/PlainText.hpp"

#include <QLabel>
#include <QTextDocument>

namespace tw::design {

void setPlainText(QLabel* label, const QString& text) {
    if (!label) return;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
}

void setPlainToolTip(QWidget* widget, const QString& text) {
    if (!widget) return;
    // Tooltips have no plain-text mode: the text is escaped into a paragraph of its own.
    widget->setToolTip(text.isEmpty() ? QString()
                                      : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
}

}  // namespace tw::design
