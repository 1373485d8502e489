/*
 * Gives application ids their colours by slot number from one fixed palette; the overload for
 * plain rows first works out slots, then goes through the other.
 */
#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"

#include <tuple>
#include <type_traits>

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

std::map<std::string, design::Color> appColorMap(const model::EnergyColorSlots::Slots& held) {
    // Slots index the palette, so a palette with too few colours would make at() throw while
    // drawing; this stops the build instead.
    static_assert(model::EnergyColorSlots::count ==
                  std::tuple_size_v<std::decay_t<decltype(appColorPalette())>>);
    const auto& palette = appColorPalette();
    std::map<std::string, design::Color> colors;
    for (const auto& [id, slot] : held) colors.emplace(id, palette.at(slot));
    return colors;
}

std::map<std::string, design::Color> appColorMap(std::span<const core::AppEnergyUsage> rows) {
    // The temporary starts without slots and is gone afterwards, so nothing carries over between
    // calls.
    return appColorMap(model::EnergyColorSlots().update(rows));
}

}  // namespace tw::dashboard
