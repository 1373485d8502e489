#pragma once

// The system symbols the views name ("bolt.fill", "gearshape", ...), drawn as glyphs of the
// Material Icons font. Every name a view uses has an entry in one table; a test checks the
// names the views use against it, so a missing entry fails there rather than drawing nothing.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Tidewarden/ui/design/Color.hpp"

class QPainter;

namespace tw::design {

struct SymbolIcon {
    struct Entry {
        std::string_view name;
        char16_t glyph;  // code point in the Material Icons font
    };

    // The whole table, sorted by name.
    static std::span<const Entry> table();
    static std::optional<char16_t> glyph(std::string_view name);

    // The symbol font at the size a view gives for a symbol in points. The font has one weight;
    // the weights views ask for are not distinguished.
    static QFont font(double points);

    // Draws the symbol centred in `box`; an unknown name draws nothing.
    static void draw(QPainter& painter, const QRectF& box, std::string_view name, double points,
                     const QColor& color);
};

// A widget showing one symbol at a point size in a colour.
class SymbolView final : public QWidget {
  public:
    SymbolView(std::string_view name, double points, Color color, QWidget* parent = nullptr);

    void setSymbol(std::string_view name);
    void setColor(Color color);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string name_;
    double points_;
    Color color_;
};

}  // namespace tw::design
