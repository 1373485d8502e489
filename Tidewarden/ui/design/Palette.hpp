#pragma once

// The eighteen named colours every view of the application draws with. Each is created on
// first use and shared for the rest of the process.

#include <array>
#include <string_view>

#include "Tidewarden/ui/design/Color.hpp"

namespace tw::design {

struct Palette {
    static const Color& background();
    static const Color& card();
    static const Color& raised();
    static const Color& fill();
    static const Color& fillPressed();
    static const Color& divider();
    static const Color& stroke();
    static const Color& strokeStrong();
    static const Color& cardBorder();
    static const Color& cardShadow();
    static const Color& textPrimary();
    static const Color& textSecondary();
    static const Color& textMuted();
    static const Color& textFaint();
    static const Color& accent();
    static const Color& accentSoft();
    static const Color& onAccent();
    static const Color& track();

    struct Entry {
        std::string_view name;
        const Color& (*color)();
    };
    // Every named colour, in the order above.
    static const std::array<Entry, 18>& all();
};

}  // namespace tw::design
