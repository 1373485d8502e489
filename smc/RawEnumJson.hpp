#pragma once

// JSON coding of enumerations whose raw value is a string: they travel as the bare string.
// Included only by .cpp files (it pulls in the full JSON header).

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.hpp"

namespace tw::smc::detail {

inline void encodeRaw(nlohmann::json& j, std::string_view raw) {
    j = std::string(raw);
}

template <typename Enum, typename FromRaw>
Enum decodeRaw(const nlohmann::json& j, std::string_view typeName, FromRaw fromRaw) {
    if (!j.is_string()) {
        throw tw::DecodingError("Expected to decode String but found " +
                                std::string(j.type_name()) + " instead.");
    }
    std::optional<Enum> value = fromRaw(j.get_ref<const std::string&>());
    if (!value) {
        throw tw::DecodingError("Cannot initialize " + std::string(typeName) +
                                " from invalid value " + j.dump());
    }
    return *value;
}

}  // namespace tw::smc::detail
