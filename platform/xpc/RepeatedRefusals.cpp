#include "platform/xpc/RepeatedRefusals.hpp"

#include <algorithm>

namespace tw::platform::xpc {

std::optional<std::string> RepeatedRefusals::note(const std::string& kind, const std::string& line,
                                                  TimePoint now) {
    auto it = said_.find(kind);
    if (it != said_.end() && now - it->second.at < kInterval) {
        ++it->second.unsaid;
        return std::nullopt;
    }
    std::string text = line;
    if (it != said_.end()) {
        if (it->second.unsaid > 0) {
            text += " (refused " + std::to_string(it->second.unsaid) + " more time" +
                    (it->second.unsaid == 1 ? "" : "s") + " since this was last logged)";
        }
        it->second = {now, 0};
        return text;
    }
    if (said_.size() >= kRemembered) {
        said_.erase(std::min_element(said_.begin(), said_.end(), [](const auto& a, const auto& b) {
            return a.second.at < b.second.at;
        }));
    }
    said_.emplace(kind, Said{now, 0});
    return text;
}

}  // namespace tw::platform::xpc
