#pragma once

// The application's push buttons: one style in five colour roles and two sizes, drawing its
// own plate, text colour and pressed and disabled looks (there is no hover look).

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QSizeF>
#include <QString>
#include <optional>
#include <string>

#include "Tidewarden/ui/design/Color.hpp"

namespace tw::design {

enum class BrimButtonKind { primary, secondary, deepBlue, destructive, ghost };

struct BrimButtonStyle {
    BrimButtonKind kind;
    bool compact;
    bool fullWidth;

    static constexpr qreal kCornerRadius = 10;
    static constexpr qreal kPressedScale = 0.97;
    static constexpr qreal kDisabledOpacity = 0.5;
    static constexpr int kPressMs = 100;

    qreal height() const { return compact ? 28 : 34; }
    qreal horizontalPadding() const { return compact ? 10 : 14; }
    qreal textPoints() const { return compact ? 11.875 : 12.35; }
    const QFont& font() const;
    // The button's size for a label `labelWidth` points wide; a full-width button is given its
    // container's width by the layout, this is then its least.
    QSizeF size(qreal labelWidth) const { return {labelWidth + 2 * horizontalPadding(), height()}; }

    // Colour of the label's text and symbols.
    Color text(bool enabled) const;
    // Colour of the plate; nullopt draws none (a ghost button at rest).
    std::optional<Color> plate(bool enabled, bool pressed) const;
};

// A push button painted by `BrimButtonStyle`: a text, optionally after a symbol. The whole plate,
// padding included, answers clicks.
class BrimButton final : public QAbstractButton {
  public:
    BrimButton(const QString& text, BrimButtonStyle style, QWidget* parent = nullptr);

    void setSymbol(std::optional<std::string> symbol);
    const BrimButtonStyle& style() const { return style_; }
    // Changes the colour role or size in place (a toggled day button, for one).
    void setStyle(BrimButtonStyle style);
    qreal labelWidth() const;
    // The scale the plate is drawn at now: 0.97 while pressed, easing back to 1.
    qreal scale() const { return scale_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void changeEvent(QEvent* event) override;

  private:
    void followPressed();

    BrimButtonStyle style_;
    std::optional<std::string> symbol_;
    qreal scale_ = 1.0;
    bool drawnDown_ = false;
};

}  // namespace tw::design
