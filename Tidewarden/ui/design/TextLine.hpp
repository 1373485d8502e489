#pragma once

// One line of plain text in a shared font and colour, drawn at the font's exact size and cut
// with an ellipsis when the line is narrower than the text. Texts from outside the program are
// safe here: nothing is read as markup.

#include <QFont>
#include <QString>
#include <QWidget>

#include "Tidewarden/ui/design/Color.hpp"

namespace tw::design {

class TextLine : public QWidget {
  public:
    TextLine(const QString& text, QFont font, Color color, QWidget* parent = nullptr);

    void setPlainText(const QString& text);
    const QString& text() const { return text_; }
    void setColor(Color color);
    const Color& color() const { return color_; }
    const QFont& font() const { return font_; }
    void setAlignment(Qt::Alignment alignment);

    // The text as drawn at `width` points: whole, or cut with "…".
    QString elidedText(qreal width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QFont font_;
    Color color_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace tw::design
