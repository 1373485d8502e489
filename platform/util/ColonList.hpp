#pragma once

#include <string_view>
#include <vector>

namespace tw::platform::util {

// The non-empty entries of a colon-separated list, as PATH and XDG_CURRENT_DESKTOP hold them, in
// their order. The views point into `text`.
inline std::vector<std::string_view> colonSeparated(std::string_view text) {
    std::vector<std::string_view> parts;
    while (!text.empty()) {
        const auto colon = text.find(':');
        auto part = text.substr(0, colon);
        if (!part.empty()) parts.push_back(part);
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    return parts;
}

}  // namespace tw::platform::util
