#pragma once

// Locale-independent number and flag texts for the readable forms of charge values (logs, test
// failures).

#include <string>

namespace tw::core::describe {

// Shortest text that reads back as the same number; at least one fractional digit ("35.0").
std::string number(double value);
std::string integer(long long value);
inline const char* boolean(bool value) {
    return value ? "true" : "false";
}

}  // namespace tw::core::describe
