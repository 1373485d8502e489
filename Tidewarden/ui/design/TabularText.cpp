/*
 * Splits text into runs of digits and of other characters, gives each digit an equal cell, and
 * builds a selectable one-line label on that layout. Measuring, placing and drawing follow one
 * width rule, which the label reuses to size itself and to turn mouse positions into selection
 * boundaries. The label keeps its selection as two indexes into the text, so a new text has to
 * reset them. The text is also handed to a rolling copy, and that copy is what gets painted.
 */
#include "Tidewarden/ui/design/TabularText.hpp"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

// Only ASCII digits count, because digitWidth() measures just these ten; a digit of another script
// keeps its own width.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Calls `run(text, isDigitRun)` for each maximal run of digits or of other characters.
template <class F>
void forEachRun(const QString& text, F run) {
    // "12:05" gives "12" (digits), ":" (other) and "05" (digits); an empty text gives no call.
    // Each run is a view into `text`, so it must not be kept beyond the text's life.
    qsizetype start = 0;
    while (start < text.size()) {
        bool digits = isDigit(text[start]);
        qsizetype end = start + 1;
        while (end < text.size() && isDigit(text[end]) == digits) ++end;
        run(QStringView(text).mid(start, end - start), digits);
        start = end;
    }
}

}  // namespace

qreal TabularText::digitWidth(const QFont& font) {
    qreal widest = 0;
    for (char c = '0'; c <= '9'; ++c)
        widest = std::max(widest, ExactText::width(font, QString(QLatin1Char(c))));
    return widest;
}

// With a cell of 8, "12:05" measures 2 * 8, plus the colon's own width, plus 2 * 8. Swapping one
// digit for another therefore never changes the result.
qreal TabularText::width(const QFont& font, const QString& text) {
    const qreal cell = digitWidth(font);
    qreal total = 0;
    forEachRun(text, [&](QStringView run, bool digits) {
        total +=
            digits ? cell * static_cast<qreal>(run.size()) : ExactText::width(font, run.toString());
    });
    return total;
}

void TabularText::draw(QPainter& painter, QPointF baseline, const QFont& font,
                       const QString& text) {
    const qreal cell = digitWidth(font);
    qreal x = baseline.x();
    forEachRun(text, [&](QStringView run, bool digits) {
        if (!digits) {
            QString part = run.toString();
            ExactText::draw(painter, QPointF(x, baseline.y()), font, part);
            // Advances by the same measure width() adds up, so the drawn text ends where width()
            // says.
            x += ExactText::width(font, part);
            return;
        }
        for (QChar c : run) {
            const QString digit(c);
            // In a cell of 8, a digit 5 wide starts (8 - 5) / 2 = 1.5 in. The step below is still
            // the full 8, so the next digit's place doesn't depend on this one.
            ExactText::draw(painter,
                            QPointF(x + (cell - ExactText::width(font, digit)) / 2, baseline.y()),
                            font, digit);
            x += cell;
        }
    });
}

// In a rect 100 wide starting at 0, a text 40 wide starts at 60 when right-aligned and at 30 when
// centred. With neither flag it starts at the left edge. A text wider than the rect starts left of
// it in both of those cases, as nothing is cut here.
QPointF TabularText::baselineIn(const QRectF& rect, Qt::Alignment alignment, const QFont& font,
                                const QString& text) {
    const qreal w = width(font, text);
    qreal x = rect.left();
    if (alignment & Qt::AlignRight)
        x = rect.right() - w;
    else if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - w) / 2;
    const qreal ascent = ExactText::ascent(font);
    const qreal height = ascent + ExactText::descent(font);
    qreal top = rect.top();
    if (alignment & Qt::AlignBottom)
        top = rect.bottom() - height;
    else if (alignment & Qt::AlignVCenter)
        top = rect.top() + (rect.height() - height) / 2;
    // The y is the baseline, not the top: with height 20, ascent 10 and descent 4, centring gives
    // a top of 3 and a baseline of 13.
    return {x, top + ascent};
}

void TabularText::draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment,
                       const QFont& font, const QString& text) {
    draw(painter, baselineIn(rect, alignment, font, text), font, text);
}

TabularLabel::TabularLabel(QWidget* parent) : QWidget(parent) {}

void TabularLabel::setPlainText(const QString& text) {
    if (text == text_) return;
    // The old indexes could lie past the end of a shorter text.
    anchor_ = cursor_ = 0;
    // A live figure changes every second; only a new width needs the layout again.
    const bool wider = TabularText::width(font(), text) != TabularText::width(font(), text_);
    // Assigned after the width comparison, which still needs the old text.
    text_ = text;
    rolling_.setText(text, rolls_);
    if (wider) updateGeometry();
    update();
}

void TabularLabel::setColor(std::optional<Color> color) {
    if (color == color_) return;
    color_ = std::move(color);
    update();
}

void TabularLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

// Rounded up, so a width of 40.2 asks for 41 and the last character keeps its room.
QSize TabularLabel::sizeHint() const {
    return QSize(
        static_cast<int>(std::ceil(TabularText::width(font(), text_))),
        static_cast<int>(std::ceil(ExactText::ascent(font()) + ExactText::descent(font()))));
}

void TabularLabel::setSelectable(bool selectable) {
    selectable_ = selectable;
    // Key events reach only the focused widget, so the copy and select-all shortcuts need the
    // focus a click gives.
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    anchor_ = cursor_ = 0;
    update();
}

QString TabularLabel::selectedText() const {
    // Dragging leftwards puts the cursor before the anchor: anchor 5 and cursor 2 select the 3
    // characters from index 2. Equal indexes select nothing.
    const qsizetype from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    return text_.mid(from, to - from);
}

qreal TabularLabel::boundaryX(qsizetype index) const {
    const qreal start = TabularText::baselineIn(QRectF(rect()), alignment_, font(), text_).x();
    return start + TabularText::width(font(), text_.left(index));
}

// With boundaries at 0, 8 and 16, x = 11 is 3 from boundary 1 and 5 from boundary 2, so it gives
// 1. A tie such as x = 4 keeps the lower index, and positions outside the text give its nearer
// end.
qsizetype TabularLabel::boundaryAt(qreal x) const {
    qsizetype best = 0;
    qreal bestDistance = std::abs(x - boundaryX(0));
    for (qsizetype i = 1; i <= text_.size(); ++i) {
        const qreal distance = std::abs(x - boundaryX(i));
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void TabularLabel::mousePressEvent(QMouseEvent* event) {
    if (!selectable_ || event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Both ends start together, which clears the old selection; a drag then moves only the cursor.
    anchor_ = cursor_ = boundaryAt(event->position().x());
    update();
}

void TabularLabel::mouseMoveEvent(QMouseEvent* event) {
    // A move event names no button of its own, so the held buttons are tested instead.
    if (!selectable_ || !(event->buttons() & Qt::LeftButton)) {
        return QWidget::mouseMoveEvent(event);
    }
    cursor_ = boundaryAt(event->position().x());
    update();
}

void TabularLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!selectable_) return QWidget::mouseDoubleClickEvent(event);
    anchor_ = 0;
    cursor_ = text_.size();
    update();
}

void TabularLabel::keyPressEvent(QKeyEvent* event) {
    if (selectable_ && event->matches(QKeySequence::Copy)) {
        copy();
    } else if (selectable_ && event->matches(QKeySequence::SelectAll)) {
        anchor_ = 0;
        cursor_ = text_.size();
        update();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void TabularLabel::contextMenuEvent(QContextMenuEvent* event) {
    if (!selectable_) return QWidget::contextMenuEvent(event);
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Copy")), &QAction::triggered, this, [this] { copy(); });
    // exec() returns once the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

void TabularLabel::copy() const {
    // Nothing selected copies the whole value.
    const QString selected = selectedText();
    QGuiApplication::clipboard()->setText(selected.isEmpty() ? text_ : selected);
}

void TabularLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Filled before the text is drawn, so the highlight lies behind it.
    if (selectable_ && anchor_ != cursor_) {
        const qreal a = boundaryX(std::min(anchor_, cursor_));
        const qreal b = boundaryX(std::max(anchor_, cursor_));
        painter.fillRect(QRectF(a, 0, b - a, height()), Palette::accentSoft().resolve(this));
    }
    painter.setPen(color_ ? color_->resolve(this) : palette().color(QPalette::WindowText));
    rolling_.draw(painter, QRectF(rect()), alignment_, font());
}

void TabularLabel::changeEvent(QEvent* event) {
    // The cell width and line height both come from the font, so the size hint is out of date.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace tw::design
