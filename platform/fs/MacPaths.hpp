#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::platform {

// Every absolute macOS path the system uses ("/Library/...", "/usr/sbin/system_profiler") lives
// on the simulated Mac's disk: a directory on this machine, the Mac's "root". This is the one
// place that maps a Mac path onto it.
//
// The root comes from, in order: setMacRoot(), the environment variable TIDEWARDEN_MAC_ROOT.
// Without either, resolving throws, because silently writing into this machine's real "/"
// would be wrong.
constexpr std::string_view kMacRootEnvironmentVariable = "TIDEWARDEN_MAC_ROOT";

void setMacRoot(std::optional<std::filesystem::path> root);
std::optional<std::filesystem::path> macRoot();

// The host path of an absolute Mac path. Relative paths are refused, and so is any path that
// would leave the root through "..".
std::filesystem::path macPath(std::string_view absoluteMacPath);

// The Mac path of a host path below the root (inverse of macPath); none when it lies outside.
std::optional<std::string> toMacPath(const std::filesystem::path& hostPath);

}  // namespace tw::platform
