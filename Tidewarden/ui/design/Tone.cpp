/*
 * Turns an emphasis into the tone of the same name, and a tone into its name or one of three
 * colour pairs. Info and primary differ in name only: they share their colours in all three roles.
 */
#include "Tidewarden/ui/design/Tone.hpp"

#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {

// value_ starts as neutral, so an emphasis outside the listed cases still gives a valid tone.
Tone::Tone(present::Emphasis emphasis) : value_(neutral) {
    using E = present::Emphasis;
    switch (emphasis) {
        case E::success:
            value_ = success;
            break;
        case E::warning:
            value_ = warning;
            break;
        case E::processing:
            value_ = processing;
            break;
        case E::danger:
            value_ = danger;
            break;
        case E::neutral:
            value_ = neutral;
            break;
        case E::info:
            value_ = info;
            break;
        case E::primary:
            value_ = primary;
            break;
    }
}

std::string_view Tone::name() const {
    // Indexed by the enum's value, so the order must match Case: danger is 3 and finds "danger".
    // The views point at literals and stay valid after the Tone is gone.
    static constexpr std::array<std::string_view, 7> names = {
        "success", "warning", "processing", "danger", "neutral", "info", "primary"};
    return names[value_];
}

Color Tone::foreground() const {
    switch (value_) {
        case success:
            return Color(0x12A150, 0x45D483);
        case warning:
            return Color(0xB4761A, 0xF7B750);
        case processing:
            return Color(0x7E3AC2, 0xC8A1F0);
        case danger:
            return Color(0xD92C30, 0xF26A6D);
        case neutral:
            return Color(0x52525B, 0xD4D4D8);
        case info:
        case primary:
            return Color(0x0466C8, 0x66AAF9);
    }
    // Reached only by a value outside the enum, which gets the neutral pair.
    return Color(0x52525B, 0xD4D4D8);
}

Color Tone::soft() const {
    switch (value_) {
        case success:
            return Color(0xDCF7E8, 0x10301F);
        case warning:
            return Color(0xFDF0D9, 0x3A2C12);
        case processing:
            return Color(0xF1E8FA, 0x2A1D3A);
        case danger:
            return Color(0xFFE4E4, 0x3A1617);
        // Neutral plates use the palette's fill, so they follow a change made there.
        case neutral:
            return Palette::fill();
        case info:
        case primary:
            return Palette::accentSoft();
    }
    return Palette::fill();
}

Color Tone::solid() const {
    switch (value_) {
        case success:
            return Color(0x17C964, 0x17C964);
        case warning:
            return Color(0xF5A524, 0xF7B750);
        case processing:
            return Color(0x9353D3, 0xA66DE0);
        case danger:
            return Color(0xFF383C, 0xDB3B3E);
        case neutral:
            return Color(0x71717A, 0xA1A1AA);
        case info:
        case primary:
            return Palette::accent();
    }
    // Repeats the neutral pair above, so the two must be changed together.
    return Color(0x71717A, 0xA1A1AA);
}

}  // namespace tw::design
