/*
 * Turns a number into the bytes an SMC key of a given type holds. encodeSMCNumber looks up the
 * type's width, checks it against the key's size, scales and clamps the value through held, and
 * lets put lay out the bytes.
 */
#include "macsim/smc/SMCValueCoding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "platform/Error.hpp"

namespace tw::macsim {

namespace {

// Writes the low n bytes of value to the front of out, which must hold at least n. 0x1234 with n =
// 2 gives 12 34 in big order and 34 12 in little.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t n,
         smc::SMCByteOrder order) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t shift = order == smc::SMCByteOrder::big ? (n - 1 - i) * 8 : i * 8;
        out[i] = static_cast<std::uint8_t>(value >> shift);
    }
}

// Rounds and holds the value within [low, high]; NaN counts as 0.
template <typename Int>
Int held(double value) {
    if (std::isnan(value)) return 0;
    const double low = static_cast<double>(std::numeric_limits<Int>::min());
    const double high = static_cast<double>(std::numeric_limits<Int>::max());
    const double rounded = std::round(value);
    // The limits are tested before the cast, since casting an out-of-range double to an integer is
    // undefined. 300 held as a uint8 gives 255, and halves round away from zero, so 2.5 gives 3.
    if (rounded <= low) return std::numeric_limits<Int>::min();
    if (rounded >= high) return std::numeric_limits<Int>::max();
    return static_cast<Int>(rounded);
}

}  // namespace

std::vector<std::uint8_t> encodeSMCNumber(std::string_view type, std::size_t size, double value,
                                          smc::SMCByteOrder order) {
    struct Rule {
        std::string_view type;
        std::size_t width;
    };
    static constexpr Rule kWidths[] = {
        {"flt ", 4}, {"si8 ", 1}, {"si16", 2}, {"si32", 4}, {"sp78", 2}, {"fpe2", 2},
        {"ui8 ", 1}, {"flag", 1}, {"ui16", 2}, {"ui32", 4}, {"ui64", 8}, {"hex_", 0},
    };
    const auto* rule = std::find_if(std::begin(kWidths), std::end(kWidths),
                                    [&](const Rule& r) { return r.type == type; });
    if (rule == std::end(kWidths)) {
        throw tw::Error("SMC type \"" + std::string(type) + "\" does not hold a number");
    }
    // Width 0 in the table means that the key's own size decides, up to 8 bytes. A "hex_" key of
    // 10 bytes carries the number in its first 8, and one of size 0 is refused below.
    const std::size_t width = rule->width == 0 ? std::min<std::size_t>(size, 8) : rule->width;
    if (width == 0 || size < width) {
        throw tw::Error("SMC type \"" + std::string(type) + "\" needs " +
                        std::to_string(std::max<std::size_t>(width, 1)) + " bytes, the key has " +
                        std::to_string(size));
    }
    std::vector<std::uint8_t> out(size, 0);
    using smc::SMCByteOrder;
    if (type == "flt ") {
        // Floats are stored little-endian on either chip, so `order` is ignored here.
        put(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)), 4, SMCByteOrder::little);
    } else if (type == "si8 ") {
        put(out, static_cast<std::uint8_t>(held<std::int8_t>(value)), 1, order);
    } else if (type == "si16") {
        // The cast to unsigned keeps the two's complement bits: -1520 becomes 0xFA10.
        put(out, static_cast<std::uint16_t>(held<std::int16_t>(value)), 2, order);
    } else if (type == "si32") {
        put(out, static_cast<std::uint32_t>(held<std::int32_t>(value)), 4, order);
    } else if (type == "sp78") {
        // Eight fraction bits, high byte first on either chip: 30.5 * 256 = 7808, bytes 1E 80.
        put(out, static_cast<std::uint16_t>(held<std::int16_t>(value * 256.0)), 2,
            SMCByteOrder::big);
    } else if (type == "fpe2") {
        put(out, held<std::uint16_t>(value * 4.0), 2, SMCByteOrder::big);
    } else if (width == 1) {
        put(out, held<std::uint8_t>(value), 1, order);
    } else if (width == 2) {
        put(out, held<std::uint16_t>(value), 2, order);
    } else if (width <= 4) {
        put(out, held<std::uint32_t>(value), width, order);
    } else {
        put(out, held<std::uint64_t>(value), width, order);
    }
    return out;
}

}  // namespace tw::macsim
