#pragma once

// What the kit's text widgets share: a plain text (nothing in it is read as markup) that is also
// what assistive technology reads, one font drawn at its exact size, and a light and dark colour
// pair resolved in the appearance the widget is drawn in. Setting the text it already shows
// costs nothing, as views set their texts again on every live tick.

#include <QFont>
#include <QString>
#include <QWidget>

#include "Tidewarden/ui/design/Color.hpp"

namespace tw::design {

class TextWidget : public QWidget {
  public:
    const QString& text() const { return text_; }
    void setPlainText(const QString& text);
    // The font the text is drawn in (not the widget's inherited Qt font).
    const QFont& font() const { return font_; }
    const Color& color() const { return color_; }
    void setColor(Color color);

  protected:
    TextWidget(const QString& text, QFont font, Color color, QWidget* parent);

    // A new text is shown; `before` is the one it replaces. Asks for a new layout unless the
    // widget knows its size did not change.
    virtual void textChanged(const QString& before);
    // The colour in the appearance the widget is drawn in.
    QColor shownColor() const { return color_.resolve(this); }

  private:
    QString text_;
    QFont font_;
    Color color_;
};

}  // namespace tw::design
