#pragma once

// Plain text wrapped onto at most a fixed number of lines, the last one cut with "…" when the
// text needs more, and always exactly that many lines high, so a short text and a long one leave
// what follows in the same place.

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "Tidewarden/ui/design/Color.hpp"

namespace tw::design {

class CappedText final : public QWidget {
  public:
    CappedText(const QString& text, QFont font, Color color, int lines, QWidget* parent = nullptr);

    void setPlainText(const QString& text);
    const QString& text() const { return text_; }
    // The lines as drawn at `width` points: at most the `lines` it was made with, the last cut
    // when needed.
    QStringList shownLines(qreal width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    // The text as laid out: each figure kept on one line with its unit.
    QString laid_;
    QFont font_;
    Color color_;
    int lines_;
};

}  // namespace tw::design
