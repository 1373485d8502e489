#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tw::core::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the scalar that starts at `pos` and moves `pos` past it. An ill-formed sequence
// yields one U+FFFD for each of its maximal subparts, so bytes that follow a broken sequence
// are read afresh.
char32_t decodeNext(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t scalar);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string repaired(std::string_view bytes);

// Line breaks: LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
bool isLineBreak(char32_t c);
// Horizontal white space: tab and the Unicode space separators (general category Zs).
bool isHorizontalSpace(char32_t c);

}  // namespace tw::core::utf8
