/*
 * Breaks a text into a limited number of lines and paints them from the top down. `laid_`, a copy
 * that keeps values with their units, decides where lines break, while the words drawn are cut
 * from `text()` at the same positions. The two strings must therefore match in length, character
 * for character.
 */
#include "Tidewarden/ui/design/CappedText.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>

#include "Tidewarden/ui/design/UnitText.hpp"

namespace tw::design {

CappedText::CappedText(const QString& text, QFont font, Color color, int lines, QWidget* parent)
    : TextWidget(text, std::move(font), std::move(color), parent),
      laid_(keepUnitsWithValues(text)),
      lines_(std::max(lines, 1)) {
    // The width is the layout's to give, whatever `sizeHint` says.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void CappedText::textChanged(const QString&) {
    // The argument holds the old text, so the new one is read from `text()`.
    laid_ = keepUnitsWithValues(text());
}

QStringList CappedText::shownLines(qreal width) const {
    QStringList shown;
    if (text().isEmpty() || width <= 0) return shown;
    QTextLayout layout(laid_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (shown.size() < lines_) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // With two lines, the first is cut where the layout broke it and the second takes the
        // whole remainder; with one, the remainder is the full text.
        if (shown.size() == lines_ - 1) {
            // The last line takes all that is left, cut to the width.
            const QString rest = text().mid(line.textStart()).simplified();
            shown.append(QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width));
            break;
        }
        shown.append(text().mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return shown;
}

QSize CappedText::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The height counts `lines_`, not the lines in use: two at 15.4 pt give 31.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))),
            static_cast<int>(std::ceil(lines_ * metrics.lineSpacing()))};
}

QSize CappedText::minimumSizeHint() const {
    return {0, sizeHint().height()};
}

void CappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(shownColor());
    const QFontMetricsF metrics(font());
    qreal y = metrics.ascent();
    for (const QString& line : shownLines(width())) {
        p.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}

}  // namespace tw::design
