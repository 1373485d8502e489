#include "Tidewarden/ui/design/CappedText.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "Tidewarden/ui/design/UnitText.hpp"

namespace tw::design {

CappedText::CappedText(const QString& text, QFont font, Color color, int lines, QWidget* parent)
    : QWidget(parent),
      text_(text),
      laid_(keepUnitsWithValues(text)),
      font_(std::move(font)),
      color_(std::move(color)),
      lines_(std::max(lines, 1)) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

void CappedText::setPlainText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    laid_ = keepUnitsWithValues(text);
    setAccessibleName(text_);
    update();
}

QStringList CappedText::shownLines(qreal width) const {
    QStringList shown;
    if (text_.isEmpty() || width <= 0) return shown;
    QTextLayout layout(laid_, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (shown.size() < lines_) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        if (shown.size() == lines_ - 1) {
            // The last line takes all that is left, cut to the width.
            const QString rest = text_.mid(line.textStart()).simplified();
            shown.append(QFontMetricsF(font_).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        shown.append(text_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return shown;
}

QSize CappedText::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))),
            static_cast<int>(std::ceil(lines_ * metrics.lineSpacing()))};
}

QSize CappedText::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void CappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(color_.resolve(this));
    const QFontMetricsF metrics(font_);
    qreal y = metrics.ascent();
    for (const QString& line : shownLines(width())) {
        p.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

}  // namespace tw::design
