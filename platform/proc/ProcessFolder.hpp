#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/fs/UniqueFd.hpp"

namespace tw::platform::proc {

// One process's folder in /proc, opened once. Every entry is looked up through the folder's
// descriptor, which names that process for as long as it lives and no other after it: what is
// read through it is that process's, or nothing once it has ended, whatever its id comes to mean.
class ProcessFolder {
  public:
    // Opens `<root>/<pid>`; not open when there is no such process (or it may not be looked at).
    explicit ProcessFolder(pid_t pid, const std::string& root = "/proc");

    bool open() const { return folder_.valid(); }
    pid_t pid() const { return pid_; }
    int fd() const { return folder_.get(); }
    // Gives the folder's descriptor up to the caller, who keeps it for later looks.
    int release() { return folder_.release(); }

    // The entry opened for reading (its maps, status or pagemap, to be read again and again).
    UniqueFd openEntry(const char* entry) const;
    // The entry read whole; none when it cannot be read.
    std::optional<std::string> read(const char* entry) const;
    // What the entry is, links followed ("exe": the very file the process runs); none when it
    // cannot be looked at. errno tells why.
    std::optional<struct stat> statOf(const char* entry) const;
    // Where the link `entry` points ("exe": the path of the executable, as the kernel has it).
    std::optional<std::filesystem::path> linkTarget(const char* entry) const;

    // The process's start time (in clock ticks since boot, field 22 of its stat line).
    std::optional<std::uint64_t> startTime() const;
    // Whether it has ended: gone, or ended and not yet reaped (which keeps its id and start time,
    // not its code).
    bool ended() const;

  private:
    pid_t pid_;
    UniqueFd folder_;
};

// Whether the process whose folder is `folder` is still non-dumpable: the entries of its folder
// then belong to root whoever it runs as. The folder itself always shows the process's user, so
// an entry is asked; looked up afresh through the folder's descriptor, it is owned as the process
// is now, never as it was when first looked at.
bool nonDumpable(int folder);

// The file the process whose folder is `folder` runs now, as the kernel has it (its "exe" entry):
// its device and inode; none when the process has ended or may not be looked at.
std::optional<std::pair<dev_t, ino_t>> executableIn(int folder);

// Whether the process the process descriptor `pidfd` names still lives (true when there is no
// descriptor to ask).
bool stillAlive(int pidfd);

}  // namespace tw::platform::proc
