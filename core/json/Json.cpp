/*
 * Turns JSON values into C++ values and back, throwing DecodingError where a value breaks the
 * rules. A field is read in two steps: requireKey or present finds the member, then an as*
 * conversion or decodeDate checks its type and range, so a change to one conversion reaches both
 * the required and the optional reader. The key travels along only to word the error. No state is
 * kept between calls, and the references and pointers handed out point into the caller's JSON,
 * which must outlive them.
 */
#include "core/json/Json.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tw::core::json {

namespace {

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

[[noreturn]] void typeMismatch(std::string_view expected, const Json& value, std::string_view key) {
    throw DecodingError("Expected to decode " + std::string(expected) + " for key " + quoted(key) +
                        " but found " + std::string(value.type_name()) + " instead.");
}

}  // namespace

std::string iso8601(Date date) {
    // Both steps floor instead of truncating, so a time before 1970 moves to the earlier second
    // and day and the time of day stays non-negative. Half a second before 1970 becomes
    // 1969-12-31T23:59:59Z, not 1970-01-01T00:00:00Z.
    auto secs = std::chrono::floor<std::chrono::seconds>(date);
    auto day = std::chrono::floor<std::chrono::days>(secs);
    std::chrono::year_month_day ymd{day};
    std::chrono::hh_mm_ss hms{secs - day};
    // Room for every field at its widest, so that no compiler sees a possible cut.
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
    return buf;
}

// Only the reference-seconds form can be read back by decodeDate; the ISO text is for output and
// drops the fraction of a second.
Json encodeDate(Date date, DateStyle style) {
    if (style == DateStyle::iso8601) return iso8601(date);
    return secondsSinceReferenceDate(date);
}

Date decodeDate(const Json& value, std::string_view key) {
    // Stored dates are numbers only; text (even ISO 8601) is a wrong type, as for any field.
    const double seconds = asDouble(value, key);
    // This check has to come before the clamp, which would pass NaN through unchanged because
    // every comparison with it is false.
    if (!std::isfinite(seconds)) {
        throw DecodingError("Number " + value.dump() + " for key " + quoted(key) +
                            " is not a representable date.");
    }
    // The clock counts nanoseconds in 64 bits, about 292 years either side of 1970. A number
    // beyond that would wrap into some unrelated date; it is held at the nearest end instead, so
    // one odd date in a stored list does not throw the whole list away, and a far-future date
    // still acts as one (a task whose last run lies there is never due).
    const double limit = std::chrono::duration_cast<Seconds>(Date::duration::max()).count() - 1.0;
    // The limit is about 9.22e9 seconds, less one second to absorb rounding in the double.
    // Reference seconds start later than Unix seconds, so only the upper bound is lowered by the
    // offset; at the lower bound, adding the offset moves the value towards zero and it still
    // fits.
    const double offset = static_cast<double>(kReferenceDateOffset.count());
    // Both the reference seconds and the Unix seconds they become must fit the clock.
    return dateFromReferenceSeconds(std::clamp(seconds, -limit, limit - offset));
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) typeMismatch("Dictionary", value, what);
    return value;
}

// A present null fails just like a missing key. If `object` is not an object at all, the error
// names the key being looked for, not the container.
const Json& requireKey(const Json& object, std::string_view key) {
    requireObject(object, key);
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) {
        throw DecodingError("No value associated with key " + quoted(key) + ".");
    }
    return *it;
}

std::int64_t asInt(const Json& value, std::string_view key) {
    // Unsigned values must be tested first: is_number_integer is also true for them, and reading
    // 9223372036854775808 straight into a signed 64-bit integer would turn it negative.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DecodingError("Number " + value.dump() + " for key " + quoted(key) +
                                " does not fit in Int.");
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // The range is tested before the cast because converting an out-of-range double to an
        // integer is undefined. 9.2e18 lies just under the 64-bit maximum of about 9.223e18, so
        // whole floats between the two are refused as well.
        double d = value.get<double>();
        // 40.0 is an integral number; 40.5 is not.
        if (std::isfinite(d) && d >= -9.2e18 && d <= 9.2e18 && std::trunc(d) == d) {
            return static_cast<std::int64_t>(d);
        }
        throw DecodingError("Number " + value.dump() + " for key " + quoted(key) +
                            " is not representable in Int.");
    }
    typeMismatch("Int", value, key);
}

// The comparison is made in 64 bits, before narrowing, so 2147483648 fails instead of becoming
// negative. Whole floats such as 40.0 pass, as in asInt.
int asInt32(const Json& value, std::string_view key) {
    auto v = asInt(value, key);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        throw DecodingError("Number " + value.dump() + " for key " + quoted(key) +
                            " does not fit in Int32.");
    }
    return static_cast<int>(v);
}

// Integers are accepted too, so a stored 5 reads as 5.0; beyond 2^53 they may be rounded to the
// nearest double.
double asDouble(const Json& value, std::string_view key) {
    if (!value.is_number()) typeMismatch("Double", value, key);
    return value.get<double>();
}

bool asBool(const Json& value, std::string_view key) {
    if (!value.is_boolean()) typeMismatch("Bool", value, key);
    return value.get<bool>();
}

std::string asString(const Json& value, std::string_view key) {
    if (!value.is_string()) typeMismatch("String", value, key);
    return value.get<std::string>();
}

std::int64_t requireInt(const Json& object, std::string_view key) {
    return asInt(requireKey(object, key), key);
}
double requireDouble(const Json& object, std::string_view key) {
    return asDouble(requireKey(object, key), key);
}
bool requireBool(const Json& object, std::string_view key) {
    return asBool(requireKey(object, key), key);
}
std::string requireString(const Json& object, std::string_view key) {
    return asString(requireKey(object, key), key);
}
Date requireDate(const Json& object, std::string_view key) {
    return decodeDate(requireKey(object, key), key);
}

namespace {
// The optional readers' counterpart to requireKey: a null pointer stands for a missing key or a
// null value. A container that is not an object still throws, so optionalInt and the others answer
// none only for a real object.
const Json* present(const Json& object, std::string_view key) {
    requireObject(object, key);
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}
}  // namespace

std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asInt(*v, key);
    return std::nullopt;
}
int requireInt32(const Json& object, std::string_view key) {
    return asInt32(requireKey(object, key), key);
}
std::optional<int> optionalInt32(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asInt32(*v, key);
    return std::nullopt;
}
std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asDouble(*v, key);
    return std::nullopt;
}
std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asBool(*v, key);
    return std::nullopt;
}
std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return asString(*v, key);
    return std::nullopt;
}
std::optional<Date> optionalDate(const Json& object, std::string_view key) {
    if (auto* v = present(object, key)) return decodeDate(*v, key);
    return std::nullopt;
}

// Without a value the object is left untouched, so a key already there keeps its old value.
void putOptionalDate(Json& object, std::string_view key, const std::optional<Date>& value,
                     DateStyle style) {
    if (value) object[std::string(key)] = encodeDate(*value, style);
}

Json caseObject(std::string_view name, Json payload) {
    Json out = Json::object();
    out[std::string(name)] = std::move(payload);
    return out;
}

// The span only borrows the list's array, which lives until the call returns; the result copies
// the name and keeps no reference to the list.
CaseEntry decodeCase(const Json& value, std::initializer_list<std::string_view> caseNames,
                     std::string_view what) {
    return decodeCase(value, std::span<const std::string_view>(caseNames.begin(), caseNames.size()),
                      what);
}

// Every listed name is looked up, instead of stopping at the first hit, so that a second case is
// noticed. With the names "discharge" and "charge", {"discharge": {}, "x": 1} gives index 0, while
// an object holding both names fails. A name listed twice in the table would be counted twice and
// fail too.
CaseEntry decodeCase(const Json& value, std::span<const std::string_view> caseNames,
                     std::string_view what) {
    requireObject(value, what);
    const Json* payload = nullptr;
    std::string found;
    std::size_t index = 0;
    int count = 0;
    for (std::size_t i = 0; i < caseNames.size(); ++i) {
        auto it = value.find(std::string(caseNames[i]));
        if (it != value.end()) {
            ++count;
            found = std::string(caseNames[i]);
            payload = &*it;
            index = i;
        }
    }
    // This must precede the next check, since `payload` is still null when no name matched.
    if (count != 1) throw DecodingError(std::string(kInvalidCaseKeyCount));
    requireObject(*payload, found);
    return {found, payload, index};
}

void throwUnknownRawValue(std::string_view type, const Json& value) {
    throw DecodingError("Cannot initialize " + std::string(type) + " from invalid value " +
                        value.dump());
}

// Library exceptions become DecodingError here, so callers need to handle only that type. Text
// left over after a complete value also fails.
Json parse(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        // Malformed text, and also well-formed numbers too large to hold (1e400).
        throw DecodingError("The data couldn't be read because it isn't in the correct format.");
    }
}

}  // namespace tw::core::json
