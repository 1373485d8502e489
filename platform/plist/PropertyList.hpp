#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// XML property lists, as launch-daemon files are written: a plist element holding one value
// (dict, array, string, integer, real, true, false, date or data). Dates, reals and data are
// kept as their text; launchd reads none of them for the keys it acts on.
namespace tw::platform::plist {

struct Value;
using Dict = std::vector<std::pair<std::string, Value>>;  // in file order
using Array = std::vector<Value>;

struct Text {
    std::string kind;  // "date", "real" or "data"
    std::string text;
    bool operator==(const Text&) const = default;
};

struct Value {
    std::variant<std::string, bool, std::int64_t, Text, Array, Dict> v;
    bool operator==(const Value&) const = default;

    const std::string* string() const { return std::get_if<std::string>(&v); }
    const bool* boolean() const { return std::get_if<bool>(&v); }
    const Array* array() const { return std::get_if<Array>(&v); }
    const Dict* dict() const { return std::get_if<Dict>(&v); }
};

// The value of `key` in `dict`, if present (the last one when a key repeats).
const Value* find(const Dict& dict, std::string_view key);

// Throws tw::Error with a sentence naming the line when the text is not a property list.
Value parseXml(std::string_view text);

}  // namespace tw::platform::plist
