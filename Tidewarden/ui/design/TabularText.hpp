#pragma once

// Text whose digits all take the same width, so a figure that changes while shown does not
// jitter. Inter's own digits are proportional ("111" is narrower than "888") and Qt 6.4 cannot
// switch on the face's tabular figures, so each digit is drawn centred in a cell as wide as the
// widest digit; other characters keep their own widths.

#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>

#include "Tidewarden/ui/design/Color.hpp"
#include "Tidewarden/ui/design/RollingText.hpp"

class QPainter;

namespace tw::design {

struct TabularText {
    // The width of one digit cell: the widest of "0" to "9".
    static qreal digitWidth(const QFont& font);
    static qreal width(const QFont& font, const QString& text);
    // Draws `text` starting at `baseline` (its left end on the baseline), in the painter's pen.
    static void draw(QPainter& painter, QPointF baseline, const QFont& font, const QString& text);
    // Where `text` starts on its baseline when aligned in `rect`, as the rect form of `draw`
    // places it.
    static QPointF baselineIn(const QRectF& rect, Qt::Alignment alignment, const QFont& font,
                              const QString& text);
    // Draws `text` on one line inside `rect`, placed by `alignment`.
    static void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment,
                     const QFont& font, const QString& text);
};

// A one-line label that draws its text with tabular digits. Its text is always plain text.
class TabularLabel final : public QWidget {
  public:
    explicit TabularLabel(QWidget* parent = nullptr);

    void setPlainText(const QString& text);
    const QString& text() const { return text_; }
    // Whether a changed figure rolls to its new digits (RollingText) while shown.
    void setRolling(bool rolling) { rolls_ = rolling; }
    const RollingText& rollingText() const { return rolling_; }
    // To hold a roll at a chosen point (scenes, tests).
    RollingText& rollingText() { return rolling_; }
    void setColor(std::optional<Color> color);
    const std::optional<Color>& color() const { return color_; }
    void setAlignment(Qt::Alignment alignment);
    // Lets the user select the text with the mouse (a double click selects it all) and copy it
    // with the copy shortcut or the context menu's "Copy".
    void setSelectable(bool selectable);
    QString selectedText() const;
    // The character boundary nearest to `x` (in the label's coordinates): 0 … text length.
    qsizetype boundaryAt(qreal x) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Where boundary `index` of the text lies, in the label's coordinates.
    qreal boundaryX(qsizetype index) const;
    void copy() const;

    QString text_;
    bool selectable_ = false;
    qsizetype anchor_ = 0;
    qsizetype cursor_ = 0;
    bool rolls_ = false;
    RollingText rolling_{this};
    std::optional<Color> color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace tw::design
