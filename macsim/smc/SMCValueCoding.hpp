#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "smc/SMCValue.hpp"

namespace tw::macsim {

// Encodes a number as the SMC stores it for `type`: the inverse of SMCValue's decoders, so the
// simulated Mac and our reader agree by construction. Values are rounded to the type's step and
// held within its range; the result has exactly `size` bytes (zero-padded). Throws tw::Error
// for a type that does not hold numbers or a size too small for the type.
std::vector<std::uint8_t> encodeSMCNumber(std::string_view type, std::size_t size, double value,
                                          smc::SMCByteOrder order);

}  // namespace tw::macsim
