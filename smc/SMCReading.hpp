#pragma once

#include <string_view>

#include "smc/SMCValue.hpp"

namespace tw::smc {

// What every consumer needs of the SMC: whether a key exists, and its value. SMCConnection is
// the real one; tests hand in substitutes.
class SMCReading {
  public:
    virtual ~SMCReading() = default;

    // The key exists with a data size above 0. Never throws.
    virtual bool hasKey(std::string_view key) const = 0;
    // Throws SMCError.
    virtual SMCValue read(std::string_view key) const = 0;
};

}  // namespace tw::smc
