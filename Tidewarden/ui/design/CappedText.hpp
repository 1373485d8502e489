#pragma once

// Plain text wrapped onto at most a fixed number of lines, the last one cut with "…" when the
// text needs more, and always exactly that many lines high, so a short text and a long one leave
// what follows in the same place.

#include <QString>
#include <QStringList>

#include "Tidewarden/ui/design/TextWidget.hpp"

namespace tw::design {

class CappedText final : public TextWidget {
  public:
    CappedText(const QString& text, QFont font, Color color, int lines, QWidget* parent = nullptr);

    // The lines as drawn at `width` points: at most the `lines` it was made with, the last cut
    // when needed.
    QStringList shownLines(qreal width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    // Its height is that of its lines whatever the text, so no new layout is asked for.
    void textChanged(const QString& before) override;

  private:
    // The text as laid out: each figure kept on one line with its unit.
    QString laid_;
    int lines_;
};

}  // namespace tw::design
