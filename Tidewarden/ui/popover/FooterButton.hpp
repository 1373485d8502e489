#pragma once

// A button of the panel's footer: a symbol and a title ("Dashboard", "Settings") or a symbol
// alone (the power button), drawn on the card surface with 10 pt corners and nothing else: no
// plate of a push button, no colour role. The whole rectangle answers clicks.

#include <QAbstractButton>
#include <QFont>
#include <string>

namespace tw::popover {

class FooterButton final : public QAbstractButton {
  public:
    static constexpr int kHeight = 30;
    static constexpr int kSymbolOnlyWidth = 32;
    static constexpr qreal kCornerRadius = 10;
    static constexpr qreal kTitlePoints = 11.875;
    static constexpr qreal kSymbolOnlyPoints = 12;

    // A title and its symbol; the button takes whatever width its row gives it.
    FooterButton(const QString& title, std::string symbol, QWidget* parent = nullptr);
    // The symbol alone, in a frame of exactly 32 × 30 pt.
    explicit FooterButton(std::string symbol, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    static const QFont& titleFont();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    qreal labelWidth() const;

    std::string symbol_;
};

}  // namespace tw::popover
