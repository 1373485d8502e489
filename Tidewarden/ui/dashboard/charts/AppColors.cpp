#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"

#include <algorithm>
#include <vector>

#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::dashboard {

const std::array<design::Color, 5>& appColorPalette() {
    static const std::array<design::Color, 5> palette = {
        design::Palette::accent(),         design::Color(0x9353D3, 0xA66DE0),
        design::Color(0x17C964, 0x17C964), design::Color(0xFF383C, 0xDB3B3E),
        design::Color(0x71717A, 0xA1A1AA),
    };
    return palette;
}

std::map<std::string, design::Color> appColorMap(std::span<const core::AppEnergyUsage> rows) {
    const auto& palette = appColorPalette();
    const bool watts = core::measuresWatts(rows);
    std::vector<const core::AppEnergyUsage*> largest;
    for (const auto& row : rows) {
        if (largest.size() == palette.size()) break;
        if (!watts || row.watts) largest.push_back(&row);
    }
    // std::string's ordering compares bytes, so UTF-8 names sort by code point.
    std::stable_sort(largest.begin(), largest.end(),
                     [](const auto* a, const auto* b) { return a->name < b->name; });
    std::map<std::string, design::Color> colors;
    for (std::size_t i = 0; i < largest.size(); ++i) colors.emplace(largest[i]->id, palette[i]);
    return colors;
}

}  // namespace tw::dashboard
