#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace tw::shared {

// The MagSafe connector's light; the raw value is the byte the SMC key "ACLC" takes.
enum class MagSafeLEDMode : std::uint8_t {
    system = 0,
    off = 1,
    green = 2,
    orange = 4,
    orangeBlink = 6
};

inline constexpr std::array<MagSafeLEDMode, 5> kAllMagSafeLEDModes = {
    MagSafeLEDMode::system, MagSafeLEDMode::off, MagSafeLEDMode::green, MagSafeLEDMode::orange,
    MagSafeLEDMode::orangeBlink};

constexpr std::uint8_t rawValue(MagSafeLEDMode mode) {
    return static_cast<std::uint8_t>(mode);
}

// Only 0, 1, 2, 4 and 6 name a light.
std::optional<MagSafeLEDMode> magSafeLEDModeFromRaw(std::int64_t raw);
std::string_view caseName(MagSafeLEDMode mode);

// Stored as the bare raw number; any other JSON (a string, an unknown byte) fails.
void to_json(nlohmann::json& j, MagSafeLEDMode mode);
void from_json(const nlohmann::json& j, MagSafeLEDMode& mode);

}  // namespace tw::shared
