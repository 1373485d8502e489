/*
 * Formats numbers with `std::to_chars`, which ignores the locale.
 */
#include "core/charge/Describe.hpp"

#include <charconv>
#include <cmath>

namespace tw::core::describe {

std::string number(double value) {
    // Handled first, since "inf" has neither point nor exponent and would end up as "inf.0".
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, ec == std::errc() ? end : buf);
    // "35" becomes "35.0", while "1e+20" stays unchanged.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string integer(long long value) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ec == std::errc() ? end : buf);
}

}  // namespace tw::core::describe
