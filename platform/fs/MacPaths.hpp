#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tw::platform {

// Every absolute macOS path the system uses ("/Library/...", "/usr/sbin/system_profiler") lives
// on the simulated Mac's disk: a directory on this machine, the Mac's "root". This is the one
// place that maps a Mac path onto it.
//
// The root comes from, in order: setMacRoot(), the environment variable TIDEWARDEN_MAC_ROOT, the
// Mac whose disk holds this very program (macRootHolding of /proc/self/exe), so that a program
// of the Mac's own ("<root>/Applications/Tidewarden.app/...") started by the desktop, which
// knows nothing of the variable, still finds its Mac. Without any of them, resolving throws,
// because silently writing into this machine's real "/" would be wrong.
constexpr std::string_view kMacRootEnvironmentVariable = "TIDEWARDEN_MAC_ROOT";

void setMacRoot(std::optional<std::filesystem::path> root);
std::optional<std::filesystem::path> macRoot();

// The simulated Mac whose disk holds `program`: the nearest folder above it that is the root of
// an initialised Mac (its state folder with the machine file in it), owned by a user this
// process may trust (root, this process's user, or the owner of the program itself, who could
// change the program anyway) and writable by that owner alone, as are the state folder and the
// machine file. None when no folder above the program is such a root.
std::optional<std::filesystem::path> macRootHolding(const std::filesystem::path& program);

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
