/*
 * Decodes the raw bytes of an SMC value by its exact type name. Both decoders build on take, which
 * joins bytes into an unsigned integer; numericValue handles floats, signed and fixed-point types
 * itself and leaves the rest to integerValue.
 */
#include "smc/SMCValue.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tw::smc {

namespace {

// The first n bytes as an unsigned integer in the given order; none when there are fewer.
std::optional<std::uint64_t> take(const std::vector<std::uint8_t>& bytes, std::size_t n,
                                  SMCByteOrder order) {
    // An empty "hex_" value arrives here with n of 0 and gets no number; more than 8 bytes
    // wouldn't fit the result.
    if (n == 0 || n > 8 || bytes.size() < n) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The most significant byte is taken first. Bytes 01 02 give 0x0102 = 258 in big order and
        // 0x0201 = 513 in little order.
        const std::size_t at = order == SMCByteOrder::big ? i : n - 1 - i;
        value = (value << 8) | bytes[at];
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> SMCValue::integerValue() const {
    if (dataType == "ui8 " || dataType == "flag") return take(bytes, 1, byteOrder);
    if (dataType == "ui16") return take(bytes, 2, byteOrder);
    if (dataType == "ui32") return take(bytes, 4, byteOrder);
    if (dataType == "ui64") return take(bytes, 8, byteOrder);
    // A longer value is cut to its first 8 bytes, not refused.
    if (dataType == "hex_") return take(bytes, std::min<std::size_t>(bytes.size(), 8), byteOrder);
    return std::nullopt;
}

std::optional<double> SMCValue::numericValue() const {
    if (dataType == "flt ") {
        // The SMC stores floats little-endian on every Mac.
        auto raw = take(bytes, 4, SMCByteOrder::little);
        if (!raw) return std::nullopt;
        // Reinterprets the bits without converting the number: 00 00 C8 41 becomes 0x41C80000,
        // which is 25.0.
        return static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(*raw)));
    }
    if (dataType == "si8 ") {
        auto raw = take(bytes, 1, byteOrder);
        if (!raw) return std::nullopt;
        return static_cast<double>(static_cast<std::int8_t>(*raw));
    }
    if (dataType == "si16") {
        auto raw = take(bytes, 2, byteOrder);
        if (!raw) return std::nullopt;
        // Narrowing to 16 bits first restores the sign: 0xFF38 becomes -200, not 65336.
        return static_cast<double>(static_cast<std::int16_t>(*raw));
    }
    if (dataType == "si32") {
        auto raw = take(bytes, 4, byteOrder);
        if (!raw) return std::nullopt;
        return static_cast<double>(static_cast<std::int32_t>(*raw));
    }
    // The fixed-point types are big-endian whatever the chip.
    if (dataType == "sp78") {
        auto raw = take(bytes, 2, SMCByteOrder::big);
        if (!raw) return std::nullopt;
        // Signed with 8 fraction bits: 1E 80 is 7808, and 7808 / 256 = 30.5.
        return static_cast<double>(static_cast<std::int16_t>(*raw)) / 256.0;
    }
    if (dataType == "fpe2") {
        auto raw = take(bytes, 2, SMCByteOrder::big);
        if (!raw) return std::nullopt;
        // Unsigned with 2 fraction bits: 1F 42 is 8002, and 8002 * 0.25 = 2000.5.
        return static_cast<double>(static_cast<std::uint16_t>(*raw)) * 0.25;
    }
    auto integer = integerValue();
    if (!integer) return std::nullopt;
    // A double holds integers exactly only up to 2^53, so larger "ui64" and "hex_" values may be
    // rounded.
    return static_cast<double>(*integer);
}

}  // namespace tw::smc
