/*
 * Defines the shared colours as accessors that return a reference to one lasting object each, and
 * a table that lists them by name. A colour holds a value for each appearance, and the drawing
 * code picks one by calling resolve with a widget or an appearance.
 */
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {

// Function-local statics: created once on first use, safely from any thread, never released.
#define TW_PALETTE_COLOR(name, ...)            \
    const Color& Palette::name() {             \
        static const Color color(__VA_ARGS__); \
        return color;                          \
    }

// The light appearance's value comes first, the dark one's second. A new colour also needs its
// declaration in the header and an entry in all().
TW_PALETTE_COLOR(background, 0xF5F5F5, 0x060607)
TW_PALETTE_COLOR(card, 0xFFFFFF, 0x18181B)
TW_PALETTE_COLOR(raised, 0xFFFFFF, 0x232325)
TW_PALETTE_COLOR(fill, 0xEBEBEC, 0x27272A)
TW_PALETTE_COLOR(fillPressed, 0xE4E4E7, 0x2E2E32)
TW_PALETTE_COLOR(divider, 0xEFEFF0, 0x232325)
TW_PALETTE_COLOR(stroke, 0xDDDEE1, 0x28282C)
TW_PALETTE_COLOR(strokeStrong, 0xD4D4D8, 0x3F3F46)
TW_PALETTE_COLOR(cardBorder, QColor::fromRgbF(0, 0, 0, 0.07f), QColor::fromRgbF(1, 1, 1, 0.05f))
TW_PALETTE_COLOR(cardShadow, QColor::fromRgbF(0, 0, 0, 0.06f), QColor(Qt::transparent))
TW_PALETTE_COLOR(textPrimary, 0x18181B, 0xFCFCFC)
TW_PALETTE_COLOR(textSecondary, 0x3F3F46, 0xD4D4D8)
TW_PALETTE_COLOR(textMuted, 0x71717A, 0x9F9FA9)
TW_PALETTE_COLOR(textFaint, 0xA1A1AA, 0x71717A)
TW_PALETTE_COLOR(accent, 0x0485F7, 0x0485F7)
TW_PALETTE_COLOR(accentSoft, 0xE1EFFE, 0x0B2741)
TW_PALETTE_COLOR(onAccent, 0xFFFFFF, 0xFFFFFF)
TW_PALETTE_COLOR(track, 0xE4E4E7, 0x3F3F46)

#undef TW_PALETTE_COLOR

const std::array<Palette::Entry, 18>& Palette::all() {
    // Holds the accessors' addresses, so building the table creates no colour. The size is fixed:
    // an entry too many fails to compile, while one too few leaves a null function pointer at the
    // end.
    static const std::array<Entry, 18> entries = {{
        {"background", &background},
        {"card", &card},
        {"raised", &raised},
        {"fill", &fill},
        {"fillPressed", &fillPressed},
        {"divider", &divider},
        {"stroke", &stroke},
        {"strokeStrong", &strokeStrong},
        {"cardBorder", &cardBorder},
        {"cardShadow", &cardShadow},
        {"textPrimary", &textPrimary},
        {"textSecondary", &textSecondary},
        {"textMuted", &textMuted},
        {"textFaint", &textFaint},
        {"accent", &accent},
        {"accentSoft", &accentSoft},
        {"onAccent", &onAccent},
        {"track", &track},
    }};
    return entries;
}

}  // namespace tw::design
