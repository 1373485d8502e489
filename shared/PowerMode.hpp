#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw::shared {

// Energy mode; the raw value is the number the power-management tool takes after "powermode".
enum class PowerMode : std::int64_t { automatic = 0, low = 1, high = 2 };

inline constexpr std::array<PowerMode, 3> kAllPowerModes = {PowerMode::automatic, PowerMode::low,
                                                            PowerMode::high};

constexpr std::int64_t rawValue(PowerMode mode) {
    return static_cast<std::int64_t>(mode);
}
std::optional<PowerMode> powerModeFromRaw(std::int64_t raw);
std::string_view caseName(PowerMode mode);

void to_json(nlohmann::json& j, PowerMode mode);
void from_json(const nlohmann::json& j, PowerMode& mode);

// Which power source a power-management setting applies to; the raw value is the tool's flag.
enum class PowerSourceScope { all, battery, charger };

inline constexpr std::array<PowerSourceScope, 3> kAllPowerSourceScopes = {
    PowerSourceScope::all, PowerSourceScope::battery, PowerSourceScope::charger};

std::string_view rawValue(PowerSourceScope scope);
// Exact, case-sensitive: only "-a", "-b" and "-c".
std::optional<PowerSourceScope> powerSourceScopeFromRaw(std::string_view raw);
std::string_view caseName(PowerSourceScope scope);

void to_json(nlohmann::json& j, PowerSourceScope scope);
void from_json(const nlohmann::json& j, PowerSourceScope& scope);

}  // namespace tw::shared
