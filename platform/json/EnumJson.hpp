#pragma once

// JSON coding of an enumeration stored as its name from its `EnumNames` table: it travels as
// the bare string. Included only by .cpp files (it pulls in the full JSON header).

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/Error.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw {

template <class E, std::size_t N>
void encodeEnumName(nlohmann::json& j, const EnumNames<E, N>& names, E value) {
    j = std::string(names.name(value));
}

// A string naming a value in `names`; anything else (another JSON type, an unknown or differently
// cased name) is refused with the sentence of the decoder the stored files were written against.
template <class E, std::size_t N>
E decodeEnumName(const nlohmann::json& j, const EnumNames<E, N>& names, std::string_view typeName) {
    if (!j.is_string()) {
        throw DecodingError("Expected to decode String but found " + std::string(j.type_name()) +
                            " instead.");
    }
    auto value = names.parse(j.get_ref<const std::string&>());
    if (!value) {
        throw DecodingError("Cannot initialize " + std::string(typeName) + " from invalid value " +
                            j.dump());
    }
    return *value;
}

}  // namespace tw
