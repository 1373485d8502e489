#pragma once

// Enumerations whose stored form is a raw string: each offers `rawValue(E)` beside it (found by
// argument-dependent lookup) and a table of all its cases.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tw::core {

// The case whose raw value is `raw`, if any.
template <class E, std::size_t N>
std::optional<E> fromRaw(std::string_view raw, const std::array<E, N>& all) {
    for (E value : all) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace tw::core
