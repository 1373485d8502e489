#include <nlohmann/json.hpp>
#include <string>

#include "platform/Error.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "shared/PowerMode.hpp"

namespace tw::shared {

namespace {

// Raw values travel as JSON numbers; a number with a fraction is not an integral raw value.
std::optional<std::int64_t> integralNumber(const nlohmann::json& j) {
    if (j.is_number_integer()) return j.get<std::int64_t>();
    if (j.is_number_float()) {
        double d = j.get<double>();
        if (d >= -9.2e18 && d <= 9.2e18 && static_cast<double>(static_cast<std::int64_t>(d)) == d) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

[[noreturn]] void invalidRaw(std::string_view type, const nlohmann::json& j) {
    throw tw::DecodingError("Cannot initialize " + std::string(type) + " from invalid value " +
                            j.dump());
}

}  // namespace

std::optional<MagSafeLEDMode> magSafeLEDModeFromRaw(std::int64_t raw) {
    for (auto mode : kAllMagSafeLEDModes) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::string_view caseName(MagSafeLEDMode mode) {
    switch (mode) {
        case MagSafeLEDMode::system:
            return "system";
        case MagSafeLEDMode::off:
            return "off";
        case MagSafeLEDMode::green:
            return "green";
        case MagSafeLEDMode::orange:
            return "orange";
        case MagSafeLEDMode::orangeBlink:
            return "orangeBlink";
    }
    return "system";
}

void to_json(nlohmann::json& j, MagSafeLEDMode mode) {
    j = rawValue(mode);
}

void from_json(const nlohmann::json& j, MagSafeLEDMode& mode) {
    auto raw = integralNumber(j);
    if (!raw)
        throw tw::DecodingError("Expected to decode UInt8 but found " + std::string(j.type_name()) +
                                " instead.");
    auto m = magSafeLEDModeFromRaw(*raw);
    if (!m) invalidRaw("MagSafeLEDMode", j);
    mode = *m;
}

std::optional<PowerMode> powerModeFromRaw(std::int64_t raw) {
    for (auto mode : kAllPowerModes) {
        if (rawValue(mode) == raw) return mode;
    }
    return std::nullopt;
}

std::string_view caseName(PowerMode mode) {
    switch (mode) {
        case PowerMode::automatic:
            return "automatic";
        case PowerMode::low:
            return "low";
        case PowerMode::high:
            return "high";
    }
    return "automatic";
}

void to_json(nlohmann::json& j, PowerMode mode) {
    j = rawValue(mode);
}

void from_json(const nlohmann::json& j, PowerMode& mode) {
    auto raw = integralNumber(j);
    if (!raw)
        throw tw::DecodingError("Expected to decode Int but found " + std::string(j.type_name()) +
                                " instead.");
    auto m = powerModeFromRaw(*raw);
    if (!m) invalidRaw("PowerMode", j);
    mode = *m;
}

std::string_view rawValue(PowerSourceScope scope) {
    switch (scope) {
        case PowerSourceScope::all:
            return "-a";
        case PowerSourceScope::battery:
            return "-b";
        case PowerSourceScope::charger:
            return "-c";
    }
    return "-a";
}

std::optional<PowerSourceScope> powerSourceScopeFromRaw(std::string_view raw) {
    for (auto scope : kAllPowerSourceScopes) {
        if (rawValue(scope) == raw) return scope;
    }
    return std::nullopt;
}

std::string_view caseName(PowerSourceScope scope) {
    switch (scope) {
        case PowerSourceScope::all:
            return "all";
        case PowerSourceScope::battery:
            return "battery";
        case PowerSourceScope::charger:
            return "charger";
    }
    return "all";
}

void to_json(nlohmann::json& j, PowerSourceScope scope) {
    j = std::string(rawValue(scope));
}

void from_json(const nlohmann::json& j, PowerSourceScope& scope) {
    if (!j.is_string()) {
        throw tw::DecodingError("Expected to decode String but found " +
                                std::string(j.type_name()) + " instead.");
    }
    auto s = powerSourceScopeFromRaw(j.get<std::string>());
    if (!s) invalidRaw("PowerSourceScope", j);
    scope = *s;
}

}  // namespace tw::shared
