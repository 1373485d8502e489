#pragma once

// The rules every stored JSON value follows: dates as seconds since 2001-01-01 UTC (with
// fraction), absent optionals left out (null reads as absent), enumerations with associated
// values as one-key "case objects" ({"discharge": {"target": 50}}, unlabelled values under "_0"),
// strict types (an integer field takes only integral numbers, a Boolean only true/false), and the
// tolerant loader that lets older stored values pick up defaults for keys added later.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json/DateStyle.hpp"
#include "platform/Error.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/time/Date.hpp"

namespace tw::core::json {

using Json = tw::Json;

// The sentence of a case object that does not name exactly one case.
inline constexpr std::string_view kInvalidCaseKeyCount =
    "Invalid number of keys found, expected one.";

// --- dates (DateStyle: reference seconds or ISO 8601 text) ---
Json encodeDate(Date date, DateStyle style = DateStyle::referenceSeconds);
// Accepts a number of reference seconds (held inside the clock's range); anything else fails.
Date decodeDate(const Json& value, std::string_view key = "date");
std::string iso8601(Date date);

// --- strict getters on an object. `require*` fail on a missing key, null or a wrong type;
// `optional*` answer none for a missing key or null and fail on a wrong type. ---
const Json& requireObject(const Json& value, std::string_view what);
const Json& requireKey(const Json& object, std::string_view key);
std::int64_t requireInt(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::string requireString(const Json& object, std::string_view key);
Date requireDate(const Json& object, std::string_view key);

// 32-bit fields: a number outside the range fails instead of wrapping.
int requireInt32(const Json& object, std::string_view key);
std::optional<int> optionalInt32(const Json& object, std::string_view key);

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
std::optional<Date> optionalDate(const Json& object, std::string_view key);

// Value-level conversions with the same strictness.
std::int64_t asInt(const Json& value, std::string_view key);
int asInt32(const Json& value, std::string_view key);
double asDouble(const Json& value, std::string_view key);
bool asBool(const Json& value, std::string_view key);
std::string asString(const Json& value, std::string_view key);

// Writes the value only when present.
template <class T>
void putOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}
void putOptionalDate(Json& object, std::string_view key, const std::optional<Date>& value,
                     DateStyle style = DateStyle::referenceSeconds);

// --- case objects ---
// {"name": payload}; payload defaults to the empty object of a case without values.
Json caseObject(std::string_view name, Json payload = Json::object());

struct CaseEntry {
    std::string name;
    const Json* payload;  // always an object
    std::size_t index;    // the name's position among the case names
};

// Finds the one key of `value` that names one of `caseNames`; keys that name no case are
// ignored. None or several → DecodingError with kInvalidCaseKeyCount. The payload must be an
// object even for a case without values.
CaseEntry decodeCase(const Json& value, std::initializer_list<std::string_view> caseNames,
                     std::string_view what);
// The same over a table of case names (a type's CaseNames among them), so a type keeps its names
// in one place and its decoder can pick the case by `index` (CaseEnum::caseAt).
CaseEntry decodeCase(const Json& value, std::span<const std::string_view> caseNames,
                     std::string_view what);

// --- raw-value enumerations stored as strings (case names) ---
[[noreturn]] void throwUnknownRawValue(std::string_view type, const Json& value);

// --- tolerant loading ---
// Lays the stored object's top-level keys over the default's JSON (the stored value wins) and
// decodes that; when it fails, decodes the stored value directly; when that fails too, none
// (the caller keeps its default). Never writes anything back.
template <class T>
std::optional<T> decodeTolerant(const Json& stored, const Json& defaultJson,
                                const std::function<T(const Json&)>& decode) {
    if (stored.is_object() && defaultJson.is_object()) {
        Json merged = defaultJson;
        for (auto it = stored.begin(); it != stored.end(); ++it) merged[it.key()] = it.value();
        try {
            return decode(merged);
        } catch (const DecodingError&) {
        } catch (const Json::exception&) {
        }
    }
    try {
        return decode(stored);
    } catch (const DecodingError&) {
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

// Parses text as JSON; malformed text → DecodingError.
Json parse(std::string_view text);

}  // namespace tw::core::json
