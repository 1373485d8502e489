/*
 * Writes numbers from printf-style formats without calling printf. Each `formatNumber` overload
 * tells `expand` which kind of conversion it accepts and passes a function that writes the digits.
 * `expand` checks the format, copies its literal text and puts the number in place, throwing
 * rather than returning a partial text. `figureText` and `groupedNumber` build on these overloads.
 */
#include "Tidewarden/present/NumberFormat.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace tw::present {
namespace {

struct Conversion {
    char kind;  // 'f' or 'd'
    int precision;
    bool plus = false;  // "+": a sign before positive numbers too
};

[[noreturn]] void reject(std::string_view format, std::string_view why) {
    throw std::invalid_argument("The number format \"" + std::string(format) + "\" " +
                                std::string(why) + ".");
}

// Writes the literal parts of `format` around its one conversion, which `convert` fills in.
template <class Convert>
std::string expand(std::string_view format, char expected, Convert convert) {
    std::string out;
    std::optional<Conversion> seen;
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (++i >= format.size()) reject(format, "ends in a lone \"%\"");
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        if (seen) reject(format, "has more than one conversion");
        // Six decimals are the default, as in printf: "%f" writes 1.5 as "1.500000".
        Conversion conv{'?', 6};
        if (format[i] == '+') {
            conv.plus = true;
            if (++i >= format.size()) reject(format, "has an unfinished conversion");
        }
        bool hasPrecision = false;
        if (format[i] == '.') {
            hasPrecision = true;
            // `digits` marks where the precision starts, so "%.12f" reads two digits and gives 12.
            // The limit of two digits keeps the precision within what the buffer in `formatNumber`
            // can hold; a point with no digits is refused.
            std::size_t digits = ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
            if (i == digits || i - digits > 2)
                reject(format, "has a precision that is not a number from 0 to 99");
            std::from_chars(format.data() + digits, format.data() + i, conv.precision);
        }
        int longs = 0;
        // At most two are taken, so a third "l" fails the kind check below. The length changes
        // nothing in the output, as whole numbers arrive here as `long long`.
        while (i < format.size() && format[i] == 'l' && longs < 2) {
            ++longs;
            ++i;
        }
        if (i >= format.size()) reject(format, "has an unfinished conversion");
        if (format[i] == 'f') {
            if (longs > 0) reject(format, "gives a length to a fractional conversion");
            conv.kind = 'f';
        } else if (format[i] == 'd' || format[i] == 'i') {
            if (hasPrecision) reject(format, "gives a precision to a whole-number conversion");
            conv.kind = 'd';
        } else {
            reject(format, "has a conversion other than %f, %d and %i");
        }
        // The format must suit the overload: a whole number given with "%.1f" throws instead of
        // being converted.
        if (conv.kind != expected) {
            reject(format, expected == 'f' ? "is not for a fractional number"
                                           : "is not for a whole number");
        }
        seen = conv;
        std::string number = convert(conv.precision);
        // The sign is judged on the written text, not the value: 0 with "%+d" becomes "+0", while
        // -0.04 with "%+.1f" stays "-0.0".
        if (conv.plus && !number.starts_with('-')) number.insert(number.begin(), '+');
        out += number;
    }
    // "%%" does not count as a conversion, so a format such as "100%%" is refused.
    if (!seen) reject(format, "has no conversion");
    return out;
}

}  // namespace

std::string formatNumber(std::string_view format, double value) {
    return expand(format, 'f', [value](int precision) {
        // to_chars writes as printf does in the "C" locale, whatever the process locale is.
        char buffer[512];  // room for the largest double at precision 99
        // The longest result is a sign, 309 digits, the point and 99 decimals, 410 characters in
        // all, so the call cannot run out of room and its error code is not checked.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                    precision);
        return std::string(buffer, result.ptr);
    });
}

std::string formatNumber(std::string_view format, long long value) {
    return expand(format, 'd', [value](int) {
        // A `long long` needs at most 19 digits and a sign.
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    });
}

std::string figureText(std::string_view format, std::optional<double> value) {
    // Infinities are turned away here along with NaN.
    if (!value || !std::isfinite(*value)) return std::string(kNoValue);
    return formatNumber(format, *value);
}

std::string groupedNumber(long long value) {
    const std::string digits = formatNumber("%lld", value);
    // The minus must not count as a digit. In "-950" the group of three begins at index 1, which
    // `i > sign` excludes, or the text would be "-,950". In "-12000" three digits remain at index
    // 3, which gives "-12,000".
    const std::size_t sign = digits.starts_with('-') ? 1 : 0;
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma before each digit that begins a group of three counted from the right.
        if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string percentText(long long value) {
    return std::to_string(value) + "%";
}

}  // namespace tw::present
