#include "platform/xpc/RepeatedRefusals.hpp"

#include <algorithm>

namespace tw::platform::xpc {

namespace {

// The group a user's refusals of kinds beyond its share fall into.
const std::string kOtherKinds = "\n";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string RepeatedRefusals::kindOf(std::string_view reason) {
    std::string kind;
    kind.reserve(reason.size());
    for (std::size_t i = 0; i < reason.size();) {
        const char c = reason[i];
        const bool startsPath = c == '/' && (i == 0 || reason[i - 1] == ' ' ||
                                             reason[i - 1] == '(' || reason[i - 1] == '"');
        if (isDigit(c)) {
            while (i < reason.size() && isDigit(reason[i])) ++i;
            kind += '#';
        } else if (startsPath) {
            // A path runs to the next blank; a closing mark or a full stop at its end is not its.
            std::size_t end = reason.find(' ', i);
            if (end == std::string_view::npos) end = reason.size();
            while (end > i + 1 &&
                   std::string_view(")\",.:;").find(reason[end - 1]) != std::string_view::npos) {
                --end;
            }
            i = end;
            kind += '/';
        } else {
            kind += c;
            ++i;
        }
    }
    return kind;
}

std::optional<std::string> RepeatedRefusals::note(uid_t user, std::string_view reason,
                                                  const std::string& line, TimePoint now) {
    std::pair<uid_t, std::string> key{user, kindOf(reason)};
    auto it = said_.find(key);
    // A kind not said within the interval is said again only while its user has room for it.
    if (it == said_.end() || now - it->second.at >= kInterval) {
        const auto recent = std::count_if(said_.begin(), said_.end(), [&](const auto& s) {
            return s.first.first == user && s.first.second != kOtherKinds &&
                   now - s.second.at < kInterval;
        });
        if (static_cast<std::size_t>(recent) >= kKindsPerUser) {
            key.second = kOtherKinds;
            it = said_.find(key);
        }
    }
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
    said_.emplace(std::move(key), Said{now, 0});
    return text;
}

}  // namespace tw::platform::xpc
