#include "platform/fs/MacPaths.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Error.hpp"

namespace tw::platform {

namespace {
std::mutex& rootMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::filesystem::path>& explicitRoot() {
    static std::optional<std::filesystem::path> root;
    return root;
}
}  // namespace

void setMacRoot(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(rootMutex());
    if (root) root = std::filesystem::absolute(*root).lexically_normal();
    explicitRoot() = std::move(root);
}

std::optional<std::filesystem::path> macRoot() {
    {
        std::lock_guard lock(rootMutex());
        if (explicitRoot()) return explicitRoot();
    }
    if (const char* env = std::getenv(std::string(kMacRootEnvironmentVariable).c_str());
        env != nullptr && *env != '\0') {
        return std::filesystem::absolute(env).lexically_normal();
    }
    return std::nullopt;
}

std::filesystem::path macPath(std::string_view absoluteMacPath) {
    if (absoluteMacPath.empty() || absoluteMacPath.front() != '/') {
        throw Error("Not an absolute path: " + std::string(absoluteMacPath));
    }
    auto root = macRoot();
    if (!root) {
        throw Error("No simulated Mac is configured (set " + std::string(kMacRootEnvironmentVariable) +
                    ")");
    }
    std::filesystem::path relative =
        std::filesystem::path(std::string(absoluteMacPath.substr(1))).lexically_normal();
    if (!relative.empty() && *relative.begin() == "..") {
        throw Error("Path leaves the Mac's disk: " + std::string(absoluteMacPath));
    }
    std::string rel = relative.generic_string();
    if (rel == ".") rel.clear();
    return rel.empty() ? *root : (*root / rel);
}

std::optional<std::string> toMacPath(const std::filesystem::path& hostPath) {
    auto root = macRoot();
    if (!root) return std::nullopt;
    auto normal = std::filesystem::absolute(hostPath).lexically_normal();
    auto rel = normal.lexically_relative(*root);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::string s = rel.generic_string();
    if (s == ".") return std::string("/");
    return "/" + s;
}

}  // namespace tw::platform
