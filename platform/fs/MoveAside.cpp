/*
 * Renames a file out of the way under a name stamped with the local time; the kernel's refusal to
 * replace an existing entry settles whether a name is free, so no separate check can race with the
 * rename.
 */
#include "platform/fs/MoveAside.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <ctime>
#include <string>

namespace tw::platform {
namespace {

std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               std::string_view tag) {
    const std::string base = file.string() + std::string(tag) + localTimestamp();
    // At most 101 names are tried; when all are taken, errno is still EEXIST.
    for (int attempt = 0; attempt <= 100; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return std::filesystem::path(target);
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tw::platform
