#pragma once

#include <stdexcept>
#include <string>

namespace tw {

// Root of every error the system throws. `what()` is the sentence a user sees; across the helper
// link only that sentence travels, so subclasses must not decorate it.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Stored or received JSON that does not have the shape its record needs. The tolerant loader
// catches exactly this to fall back to defaults.
class DecodingError : public Error {
  public:
    using Error::Error;
};

}  // namespace tw
