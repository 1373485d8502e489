/*
 * Turns dotted version texts into lists of numbers and compares those lists, so that
 * isNewerVersion can decide whether a release is later than the installed one.
 */
#include "platform/update/Version.hpp"

#include <algorithm>
#include <charconv>

namespace tw::platform::update {

namespace {
constexpr std::size_t kMaxParts = 8;
}

std::optional<std::vector<std::uint32_t>> parseVersion(std::string_view text) {
    std::vector<std::uint32_t> parts;
    std::size_t at = 0;
    while (true) {
        std::size_t dot = text.find('.', at);
        std::string_view part = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
        // A trailing dot fails here too: for "1." the second pass starts at the end of the text
        // and finds an empty part. An empty text fails on the first pass.
        if (part.empty() || parts.size() == kMaxParts ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Only digits get this far, so what fails here is a part too large for 32 bits, such as
        // 4294967296.
        if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        at = dot + 1;
    }
}

int compareVersions(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        std::uint32_t x = i < a.size() ? a[i] : 0;
        std::uint32_t y = i < b.size() ? b[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

bool isNewerVersion(std::string_view candidate, std::string_view current) {
    auto next = parseVersion(candidate);
    if (!next) return false;
    auto installed = parseVersion(current);
    if (!installed) return true;
    return compareVersions(*next, *installed) > 0;
}

}  // namespace tw::platform::update
