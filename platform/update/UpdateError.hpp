#pragma once

#include "platform/Error.hpp"

namespace tw::platform::update {

// A feed, a download or an install that cannot be used; the sentence says which and why, and is
// what the update window shows.
class UpdateError : public Error {
  public:
    using Error::Error;
};

}  // namespace tw::platform::update
