/*
 * Turns a packed four-byte SMC name back into text. string() unpacks the bytes from the top down
 * and decodeLossy copies the well-formed UTF-8 among them, so the result can be longer than four
 * bytes: four bytes of 0xFF become twelve, three for each replacement character.
 */
#include "smc/FourCC.hpp"

#include <array>

namespace tw::smc {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes UTF-8, replacing each maximal ill-formed subpart by one U+FFFD, the usual rule for
// lossy decoding, so a stray byte never swallows the valid characters after it.
std::string decodeLossy(const std::array<std::uint8_t, 4>& bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t trailing = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
        // The lead byte sets how many bytes follow and, in four cases, narrows the first of them:
        // 0xE0 and 0xF0 to exclude overlong forms, 0xED to exclude surrogates, 0xF4 to stay within
        // U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            trailing = 1;
        } else if (lead == 0xE0) {
            trailing = 2, low = 0xA0;
        } else if (lead == 0xED) {
            trailing = 2, high = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            trailing = 2;
        } else if (lead == 0xF0) {
            trailing = 3, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            trailing = 3;
        } else if (lead == 0xF4) {
            trailing = 3, high = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < trailing; ++k, ++j) {
            const std::uint8_t lo = k == 0 ? low : 0x80;
            const std::uint8_t hi = k == 0 ? high : 0xBF;
            if (j >= bytes.size() || bytes[j] < lo || bytes[j] > hi) {
                complete = false;
                break;
            }
        }
        if (complete) {
            for (std::size_t k = i; k < j; ++k) out.push_back(static_cast<char>(bytes[k]));
        } else {
            out += kReplacement;
        }
        // After a failure `j` rests on the byte that did not fit, which is then decoded afresh: E2
        // 82 41 20 gives one replacement character, then "A" and a space.
        i = j;
    }
    return out;
}

}  // namespace

std::string FourCC::string() const {
    const std::array<std::uint8_t, 4> bytes = {
        static_cast<std::uint8_t>(raw >> 24), static_cast<std::uint8_t>(raw >> 16),
        static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw)};
    return decodeLossy(bytes);
}

}  // namespace tw::smc
