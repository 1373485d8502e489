#pragma once

#include "platform/Error.hpp"

namespace tw::helper {

// What a request body throws; what() is the sentence the client receives.
class HelperFailure : public tw::Error {
  public:
    using tw::Error::Error;
};

}  // namespace tw::helper
