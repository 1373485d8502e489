#pragma once

// One line of plain text in a shared font and colour, drawn at the font's exact size and cut
// with an ellipsis when the line is narrower than the text. Texts from outside the program are
// safe here: nothing is read as markup.

#include <QString>

#include "Tidewarden/ui/design/TextWidget.hpp"

namespace tw::design {

class TextLine : public TextWidget {
  public:
    TextLine(const QString& text, QFont font, Color color, QWidget* parent = nullptr);

    void setAlignment(Qt::Alignment alignment);

    // The text as drawn at `width` points: whole, or cut with "…".
    QString elidedText(qreal width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void textChanged(const QString& before) override;

  private:
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace tw::design
