#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.hpp"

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
//
// The Mac's disk is trusted only along a trusted path: the root and every folder above it, up to
// this machine's "/", belong to root or to this process's user, and nobody else may write to
// them; a folder others may write to is fine only when it is sticky (as /tmp is), for then
// nobody can rename or remove an entry of ours in it. Otherwise another user could put a disk
// of their own in its place, with a `pmset` of their own that we would run. The first use of
// a root takes hold of it: a descriptor of the folder, kept for the program's life, beneath which
// the kernel resolves every file opened with openMacFile and every program run on the Mac.
constexpr std::string_view kMacRootEnvironmentVariable = "TIDEWARDEN_MAC_ROOT";

void setMacRoot(std::optional<std::filesystem::path> root);
std::optional<std::filesystem::path> macRoot();

// The configured Mac's disk cannot be trusted (what() says why and what to change), or it was
// moved away or replaced since this program took hold of it.
class MacRootRefused : public Error {
  public:
    using Error::Error;
};

// Takes hold of the configured Mac's disk now, as a program does first thing, so that what it
// uses later is that disk whatever happens to its path meanwhile. False when no Mac is
// configured or there is nothing at its root yet (a later use tries again). Throws
// MacRootRefused when the disk cannot be trusted.
bool holdMacRoot();

// The owner of the Mac's disk this program holds; none without one (or when it is refused).
std::optional<uid_t> macRootOwner();

// The simulated Mac whose disk holds `program`: the nearest folder above it that is the root of
// an initialised Mac (its state folder with the machine file in it), owned by a user this
// process may trust (root, this process's user, or the owner of the program itself, who could
// change the program anyway) and writable by that owner alone, as are the state folder and the
// machine file, and that lies along a trusted path (see above; the program's owner is trusted
// there too). None when no folder above the program is such a root.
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
// The answer is a path to show, or to hand to another process, or to open afterwards: it names
// the root by its path again, so it is given only while that path still names the disk this
// program holds (else MacRootRefused, as for a disk that cannot be trusted). A link put in place
// between resolving and opening is not seen: to open, read or run a file, use openMacFile,
// readMacFile or a process of platform/process, which resolve beneath the held disk.
std::filesystem::path macPath(std::string_view absoluteMacPath,
                              FinalLink final = FinalLink::follow);

// Opens an absolute Mac path with open(2)'s `flags` and `mode`, resolved by the kernel beneath
// the held root (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS): nothing leads out of the
// Mac's disk, no symbolic link on it is followed (ELOOP), and a root moved away or replaced since
// it was taken hold of is not followed: the file is the held disk's. (O_PATH with O_NOFOLLOW
// opens a final link itself, as open(2) does.) Answers the descriptor, or
// -1 with errno set (EINVAL for a path that is not absolute, ENOENT without a root, EACCES for a
// disk that cannot be trusted: holdMacRoot says why).
int openMacFile(std::string_view absoluteMacPath, int flags, unsigned mode = 0);

// The contents of a regular file on the Mac's disk, opened as openMacFile does and read to at
// most `limit` bytes. Throws tw::Error with a sentence naming the file.
std::string readMacFile(std::string_view absoluteMacPath, std::size_t limit = 1 << 20);

// The Mac path of a host path below the root (inverse of macPath); none when it lies outside.
std::optional<std::string> toMacPath(const std::filesystem::path& hostPath);

}  // namespace tw::platform
