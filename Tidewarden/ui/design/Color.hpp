#pragma once

// A colour with a light and a dark value that picks one each time it is drawn, by the
// appearance of whatever draws it. The object never changes; only what it resolves to does, so
// a change of appearance needs no rebuilding of colours.

#include <QColor>
#include <cstdint>

#include "Tidewarden/ui/design/Appearance.hpp"

class QWidget;

namespace tw::design {

class Color {
  public:
    // Two 24-bit sRGB values written 0xRRGGBB, the first for the light appearance; bits above
    // bit 23 are ignored. Alpha is 1.
    Color(std::uint32_t light, std::uint32_t dark);
    Color(QColor light, QColor dark);

    // The opaque sRGB colour of a 0xRRGGBB value, higher bits ignored.
    static QColor fromRgb24(std::uint32_t rgb);

    const QColor& light() const { return light_; }
    const QColor& dark() const { return dark_; }

    const QColor& resolve(Appearance appearance) const {
        return appearance == Appearance::dark ? dark_ : light_;
    }
    // The value for the appearance `widget` draws in; call it while painting.
    const QColor& resolve(const QWidget* widget) const { return resolve(appearanceOf(widget)); }

    bool operator==(const Color& other) const {
        return light_ == other.light_ && dark_ == other.dark_;
    }

  private:
    QColor light_;
    QColor dark_;
};

}  // namespace tw::design
