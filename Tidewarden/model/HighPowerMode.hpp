#pragma once

#include <string_view>

namespace tw::model {

// Whether a Mac, by its model identifier ("Mac15,9"), is offered the High Power energy mode: one
// of the listed models (compared exactly) or any "Mac17" model. The power-mode action, the power
// page and the task editor all ask this one rule.
bool supportsHighPowerMode(std::string_view modelIdentifier);

}  // namespace tw::model
