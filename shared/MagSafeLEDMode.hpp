#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/util/EnumNames.hpp"

namespace tw::shared {

// The MagSafe connector's light; the raw value is the byte the SMC key "ACLC" takes.
enum class MagSafeLEDMode : std::uint8_t {
    system = 0,
    off = 1,
    green = 2,
    orange = 4,
    orangeBlink = 6
};

// The case names, for readable forms; the stored form is the raw number.
inline constexpr auto kMagSafeLEDModeNames = enumNames<MagSafeLEDMode>({
    {MagSafeLEDMode::system, "system"},
    {MagSafeLEDMode::off, "off"},
    {MagSafeLEDMode::green, "green"},
    {MagSafeLEDMode::orange, "orange"},
    {MagSafeLEDMode::orangeBlink, "orangeBlink"},
});
inline constexpr std::array<MagSafeLEDMode, 5> kAllMagSafeLEDModes = kMagSafeLEDModeNames.values();

constexpr std::uint8_t rawValue(MagSafeLEDMode mode) {
    return static_cast<std::uint8_t>(mode);
}
constexpr std::string_view caseName(MagSafeLEDMode mode) {
    return kMagSafeLEDModeNames.name(mode);
}

// Stored as the bare raw number; any other JSON (a string, an unknown byte) fails.
void to_json(nlohmann::json& j, MagSafeLEDMode mode);
void from_json(const nlohmann::json& j, MagSafeLEDMode& mode);

}  // namespace tw::shared
