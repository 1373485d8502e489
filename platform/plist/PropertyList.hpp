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
struct DictEntry;
using Dict = std::vector<DictEntry>;  // in file order
using Array = std::vector<Value>;

struct Text {
    std::string kind;  // "date", "real" or "data"
    std::string text;
    bool operator==(const Text&) const = default;
};

struct Value {
    std::variant<std::string, bool, std::int64_t, Text, Array, Dict> v;
    // Out of line, as are the accessors: clang with libstdc++ cannot compile this recursive
    // value when they are defined where Value is still incomplete (nor a dictionary of pairs).
    bool operator==(const Value&) const;

    const std::string* string() const;
    const bool* boolean() const;
    const Array* array() const;
    const Dict* dict() const;
};

struct DictEntry {
    std::string key;
    Value value;
    bool operator==(const DictEntry&) const = default;
};

inline const std::string* Value::string() const {
    return std::get_if<std::string>(&v);
}
inline const bool* Value::boolean() const {
    return std::get_if<bool>(&v);
}
inline const Array* Value::array() const {
    return std::get_if<Array>(&v);
}
inline const Dict* Value::dict() const {
    return std::get_if<Dict>(&v);
}

// The value of `key` in `dict`, if present (the last one when a key repeats).
const Value* find(const Dict& dict, std::string_view key);

// Throws tw::Error with a sentence naming the line when the text is not a property list.
Value parseXml(std::string_view text);

}  // namespace tw::platform::plist
