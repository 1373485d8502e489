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

// Whether the last component of a path is resolved when it is a symbolic link: `follow` for
// whoever opens or reads what the path names, `keep` for whoever looks at the entry itself
// (lstat, O_NOFOLLOW, replacing or removing it).
enum class FinalLink { follow, keep };

// The host path of an absolute Mac path. Relative paths are refused, and so is any path that
// would leave the root through "..". Symbolic links on the way are resolved inside the root, as
// a chroot would: an absolute target starts again at the Mac's "/", and ".." stops there, so no
// link on the Mac's disk leads out of it. Throws tw::Error on a loop of links.
//
// The answer is a path to open afterwards, so a link put in place in between is not seen:
// where another user can change the folders on the way, open with openMacFile instead.
std::filesystem::path macPath(std::string_view absoluteMacPath,
                              FinalLink final = FinalLink::follow);

// Opens an absolute Mac path with open(2)'s `flags` and `mode`, every component resolved by the
// kernel inside the root (openat2 with RESOLVE_IN_ROOT), so nothing can lead out of the Mac's
// disk between resolving and opening. O_NOFOLLOW refuses a final link (ELOOP). Answers the
// descriptor, or -1 with errno set (EINVAL for a path that is not absolute, ENOENT without a root).
int openMacFile(std::string_view absoluteMacPath, int flags, unsigned mode = 0);

// The Mac path of a host path below the root (inverse of macPath); none when it lies outside.
std::optional<std::string> toMacPath(const std::filesystem::path& hostPath);

}  // namespace tw::platform
