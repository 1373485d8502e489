#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smc/MacChip.hpp"

namespace tw::smc {

// How multi-byte integers of a value are stored.
enum class SMCByteOrder { big, little };

// Little on Apple silicon, big on Intel.
constexpr SMCByteOrder byteOrderFor(MacChip chip) {
    return chip == MacChip::appleSilicon ? SMCByteOrder::little : SMCByteOrder::big;
}

// One value read from the SMC. The decoders know the SMC's type names exactly (case and
// trailing spaces count) and answer none for any other type or for too few bytes.
struct SMCValue {
    std::string key;
    std::string dataType;             // four characters, e.g. "ui8 ", "flt ", "sp78"
    std::vector<std::uint8_t> bytes;  // at most 32
    SMCByteOrder byteOrder = SMCByteOrder::little;

    bool operator==(const SMCValue&) const = default;

    // The unsigned integer types ("ui8 ", "flag", "ui16", "ui32", "ui64", "hex_").
    std::optional<std::uint64_t> integerValue() const;
    // Every numeric type: floats, signed and fixed-point types, else the integer value.
    std::optional<double> numericValue() const;
};

}  // namespace tw::smc
