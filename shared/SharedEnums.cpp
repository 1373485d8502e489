/*
 * Converts the shared enumerations to and from JSON. The two numeric ones are decoded in two
 * steps, first integralNumber for the kind of JSON value and then a lookup among the known raw
 * values, each with its own DecodingError; their target is assigned only after both succeed. The
 * power source scope travels as its flag string through the common enum-name helpers.
 */
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Error.hpp"
#include "platform/json/EnumJson.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "shared/PowerMode.hpp"

namespace tw::shared {

namespace {

// Raw values travel as JSON numbers; a number with a fraction is not an integral raw value.
std::optional<std::int64_t> integralNumber(const nlohmann::json& j) {
    if (j.is_number_integer()) return j.get<std::int64_t>();
    if (j.is_number_float()) {
        double d = j.get<double>();
        // The range is tested before the cast because converting a double that does not fit is
        // undefined; 9.2e18 lies just inside the 64-bit limit, and NaN fails the comparisons. 2.0
        // yields 2, while 2.5 truncates to 2, differs from the original and is refused.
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

void to_json(nlohmann::json& j, MagSafeLEDMode mode) {
    j = rawValue(mode);
}

void from_json(const nlohmann::json& j, MagSafeLEDMode& mode) {
    auto raw = integralNumber(j);
    if (!raw)
        throw tw::DecodingError("Expected to decode UInt8 but found " + std::string(j.type_name()) +
                                " instead.");
    auto m = kMagSafeLEDModeNames.fromUnderlying(*raw);
    if (!m) invalidRaw("MagSafeLEDMode", j);
    mode = *m;
}

void to_json(nlohmann::json& j, PowerMode mode) {
    j = rawValue(mode);
}

void from_json(const nlohmann::json& j, PowerMode& mode) {
    auto raw = integralNumber(j);
    if (!raw)
        throw tw::DecodingError("Expected to decode Int but found " + std::string(j.type_name()) +
                                " instead.");
    auto m = kPowerModeNames.fromUnderlying(*raw);
    if (!m) invalidRaw("PowerMode", j);
    mode = *m;
}

void to_json(nlohmann::json& j, PowerSourceScope scope) {
    encodeEnumName(j, kPowerSourceScopeRawValues, scope);
}

void from_json(const nlohmann::json& j, PowerSourceScope& scope) {
    scope = decodeEnumName(j, kPowerSourceScopeRawValues, "PowerSourceScope");
}

}  // namespace tw::shared
