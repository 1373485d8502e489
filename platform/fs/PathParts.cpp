/*
 * Keeps the walk's remaining parts as a stack with the nearest on top, so a link's target is
 * pushed over what followed the link and comes out first.
 */
#include "platform/fs/PathParts.hpp"

namespace tw::platform {

PathParts::PathParts(const std::filesystem::path& path) {
    follow(path);
    // The path itself went through follow() but is no link, so all 40 stay available.
    links_ = 0;
}

std::optional<std::string> PathParts::next() {
    while (!pending_.empty()) {
        std::string part = std::move(pending_.back());
        pending_.pop_back();
        if (!part.empty() && part != ".") return part;
    }
    return std::nullopt;
}

bool PathParts::follow(const std::filesystem::path& target) {
    if (++links_ > kMaxLinks) return false;
    std::vector<std::string> parts;
    for (const auto& part : target.relative_path()) parts.push_back(part.string());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending_.push_back(*it);
    return true;
}

}  // namespace tw::platform
