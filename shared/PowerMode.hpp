#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/util/EnumNames.hpp"

namespace tw::shared {

// Energy mode; the raw value is the number the power-management tool takes after "powermode".
enum class PowerMode : std::int64_t { automatic = 0, low = 1, high = 2 };

// The case names, for readable forms; the stored form is the raw number.
inline constexpr auto kPowerModeNames = enumNames<PowerMode>({
    {PowerMode::automatic, "automatic"},
    {PowerMode::low, "low"},
    {PowerMode::high, "high"},
});
inline constexpr std::array<PowerMode, 3> kAllPowerModes = kPowerModeNames.values();

constexpr std::int64_t rawValue(PowerMode mode) {
    return static_cast<std::int64_t>(mode);
}
constexpr std::string_view caseName(PowerMode mode) {
    return kPowerModeNames.name(mode);
}

void to_json(nlohmann::json& j, PowerMode mode);
void from_json(const nlohmann::json& j, PowerMode& mode);

// Which power source a power-management setting applies to; the raw value is the tool's flag.
enum class PowerSourceScope { all, battery, charger };

// The raw values, which are also the stored form; parsing is exact and case-sensitive: only
// "-a", "-b" and "-c".
inline constexpr auto kPowerSourceScopeRawValues = enumNames<PowerSourceScope>({
    {PowerSourceScope::all, "-a"},
    {PowerSourceScope::battery, "-b"},
    {PowerSourceScope::charger, "-c"},
});
// The case names, for readable forms.
inline constexpr auto kPowerSourceScopeNames = enumNames<PowerSourceScope>({
    {PowerSourceScope::all, "all"},
    {PowerSourceScope::battery, "battery"},
    {PowerSourceScope::charger, "charger"},
});
inline constexpr std::array<PowerSourceScope, 3> kAllPowerSourceScopes =
    kPowerSourceScopeRawValues.values();

constexpr std::string_view rawValue(PowerSourceScope scope) {
    return kPowerSourceScopeRawValues.name(scope);
}
constexpr std::string_view caseName(PowerSourceScope scope) {
    return kPowerSourceScopeNames.name(scope);
}

void to_json(nlohmann::json& j, PowerSourceScope scope);
void from_json(const nlohmann::json& j, PowerSourceScope& scope);

}  // namespace tw::shared
