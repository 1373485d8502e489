#pragma once

// A plain button that is only its text, in the accent colour (dimmed while pressed): the inline
// links of cards and popover sections ("Quit", "7 more").

#include <QAbstractButton>
#include <QFont>

namespace tw::design {

class TextButton final : public QAbstractButton {
  public:
    TextButton(const QString& text, QFont font, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QFont font_;
};

}  // namespace tw::design
