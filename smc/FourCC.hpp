#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw::smc {

// The SMC's name for a key or a type: four bytes packed big-endian into 32 bits, the first byte
// in the top bits. Shorter names are padded with spaces, longer ones cut after four bytes (of
// their UTF-8), so "ui8" is the type "ui8 ".
struct FourCC {
    std::uint32_t raw = 0;

    constexpr FourCC() = default;
    constexpr explicit FourCC(std::uint32_t value) : raw(value) {}
    // Implicit so that a key can be written as a literal: `FourCC key = "ACLC";`.
    constexpr FourCC(std::string_view name) : raw(pack(name)) {}
    constexpr FourCC(const char* name) : FourCC(std::string_view(name)) {}

    // The four bytes from the most significant down, as UTF-8 (invalid sequences become
    // U+FFFD); trailing spaces are kept.
    std::string string() const;

    bool operator==(const FourCC&) const = default;

    static constexpr std::uint32_t pack(std::string_view name) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const auto byte = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0x20u;
            value = (value << 8) | byte;
        }
        return value;
    }
};

}  // namespace tw::smc

template <>
struct std::hash<tw::smc::FourCC> {
    std::size_t operator()(const tw::smc::FourCC& code) const noexcept {
        return std::hash<std::uint32_t>{}(code.raw);
    }
};
