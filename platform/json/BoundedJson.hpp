#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json/JsonFwd.hpp"

// JSON from outside (a socket, a file another user may have written) is parsed with a bound on
// how deeply arrays and objects nest. The parser itself keeps its own stack, but copying,
// printing and comparing a value recurse once per level, so a small text nested tens of
// thousands deep would otherwise overflow the stack of whoever touches it next.
namespace tw::platform::json {

// Deep enough for every message and file of the system (registry dictionaries nest a few
// levels), far below what the recursive operations on a value can take.
constexpr std::size_t kMaxNestingDepth = 64;

struct BoundedParse {
    OrderedJson value;  // discarded when `error` is set
    std::string error;  // empty on success: "is not JSON" or "nests more than 64 levels deep"

    bool ok() const { return error.empty(); }
};

// True when `text` nests arrays and objects deeper than `maxDepth` (whether or not it is JSON
// otherwise); for readers that parse into a JSON type of their own.
bool nestsDeeperThan(std::string_view text, std::size_t maxDepth = kMaxNestingDepth);

// Never throws for bad input; the error is a phrase to follow the name of what was read
// ("The request " + error).
BoundedParse parseBounded(std::string_view text, std::size_t maxDepth = kMaxNestingDepth);

}  // namespace tw::platform::json
