#pragma once

// Library validation: which files a process may run code from, and where in its memory.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/xpc/ImageLayouts.hpp"
#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc::peercheck {

// Why a file could have been made, or put where it is, by others than root.
struct NotRootsAlone {
    enum class Kind {
        notFile,   // it is no regular file
        owner,     // it belongs to another user
        writable,  // its group or others may write to it
        place,     // a folder on its way may be changed by others (`walk` says how)
        moved,     // its path names another file now
    };
    Kind kind = Kind::notFile;
    std::string walk;
};

// The executable check, for a program's executable and for the libraries it maps alike: `file`
// (as stat has it) must be a regular file of root's that nobody else may write, at `path`
// (absolute), in folders only root can change (sticky ones allowed). None when it is.
std::optional<NotRootsAlone> notRootsAlone(const std::filesystem::path& path,
                                           const struct stat& file);

// Every executable mapping of the process is its own executable or a file that only root can
// have written (notRootsAlone), and every mapping of such a file lies where its loader put that
// file: at one placement for the whole file, and only its code where code belongs (a page of a
// library mapped over another's code, or over another place of its own, is refused). The map is
// read once, into `out`, from the descriptor `mapsFd`; only the mappings not in `judged` are
// judged for their files (all when it is absent): the others passed already, and a mapping that
// stays what it was (the same place, rights and file) cannot come to hold another file. `images`
// learns the layout of every file mapped and keeps those of the files mapped now. `folder` is the
// process's /proc folder, through which its own executable is read. Why not, or none.
std::optional<std::string> judgeCode(int mapsFd, int folder, dev_t exeDevice, ino_t exeInode,
                                     const CodeMap* judged, CodeMap& out, PlacedImages& images);

}  // namespace tw::platform::xpc::peercheck
