/*
 * Turns packed 24-bit numbers or ready QColors into the light and dark pair.
 */
#include "Tidewarden/ui/design/Color.hpp"

namespace tw::design {

// For 0x3366CC the shifts and masks give red 51, green 102, blue 204.
QColor Color::fromRgb24(std::uint32_t rgb) {
    // Each channel is exactly its byte over 255.
    return QColor::fromRgb(static_cast<int>((rgb >> 16) & 0xFF),
                           static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF));
}

Color::Color(std::uint32_t light, std::uint32_t dark)
    : light_(fromRgb24(light)), dark_(fromRgb24(dark)) {}

Color::Color(QColor light, QColor dark) : light_(std::move(light)), dark_(std::move(dark)) {}

}  // namespace tw::design
