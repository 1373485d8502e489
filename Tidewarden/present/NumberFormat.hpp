#pragma once

// Numbers as texts, written with printf-style formats ("%.1f W", "%d%%") and printf's
// rounding (36.5 with "%.0f" is "36": the nearest even on an exact tie), but always with the
// "C" conventions: creating the Qt application switches the process's number locale to the
// user's, and a figure must not turn into "35,5" under a German locale. Large whole numbers are
// grouped the same English way, so that one window never writes "8.322 mAh" (thousands) beside
// "12.187 V" (a fraction) and a reader can always tell the two apart.

#include <optional>
#include <string>
#include <string_view>

namespace tw::present {

// `format` holds literal text, "%%" for a percent sign and exactly one conversion:
// "%f" or "%.Nf" for the double overload, "%d", "%i", "%ld" or "%lld" for the integer ones,
// each optionally with the "+" flag ("%+.1f": "+2.0", "-3.3"; the minus is ASCII).
// Anything else in a conversion is a programming error: std::invalid_argument.
std::string formatNumber(std::string_view format, double value);
std::string formatNumber(std::string_view format, long long value);
inline std::string formatNumber(std::string_view format, int value) {
    return formatNumber(format, static_cast<long long>(value));
}

// What every view shows in place of a figure it does not have: an em dash.
inline constexpr std::string_view kNoValue = "\u2014";

// A figure in `format` (as formatNumber), or `kNoValue` when there is none or the reading gave
// something that is no number (a reader reports NaN for what it could not read).
std::string figureText(std::string_view format, std::optional<double> value);

// A whole number with a comma between each group of three digits: "4,382", "-12,000", "950".
std::string groupedNumber(long long value);

// A whole percentage as the views write it: "80%".
std::string percentText(long long value);

}  // namespace tw::present
