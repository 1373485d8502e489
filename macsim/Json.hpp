#pragma once

#include <nlohmann/json.hpp>

namespace tw::macsim {

// The simulated Mac's JSON: messages, registry dictionaries and saved state keep their keys in
// the order they were written.
using Json = nlohmann::ordered_json;

}  // namespace tw::macsim
