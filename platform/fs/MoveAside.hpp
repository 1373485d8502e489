#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::platform {

// Renames `file` to "<file><tag><local time>" (a "-N" added when that name is taken), never over
// an existing file, so a damaged or unreadable file is kept for a person to look at while a fresh
// one takes its place. Gives the new path, or nothing with errno set when the rename failed for
// another reason than a taken name.
std::optional<std::filesystem::path> moveAside(const std::filesystem::path& file,
                                               std::string_view tag);

}  // namespace tw::platform
