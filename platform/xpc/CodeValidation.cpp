/*
 * Decides whether a process runs code only from acceptable files, each mapped where its loader
 * would put it. judgeCode goes through the map once with forEachMapping: a mapping neither judged
 * before nor of the process's own executable has its file checked with stat and notRootsAlone, and
 * then every mapping backed by a file is compared with that file's layout, taken from `images` or
 * read now. The first misfit ends the walk with a sentence saying why. Only a walk that passes
 * updates the placements in `images` for the next call.
 */
#include "platform/xpc/CodeValidation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <utility>

#include "platform/fs/TrustedPath.hpp"
#include "platform/fs/UniqueFd.hpp"
#include "platform/xpc/CodeMapReading.hpp"

namespace tw::platform::xpc::peercheck {

// The tests on `file` come first, as they need no further system call; the walk through the
// folders comes last.
std::optional<NotRootsAlone> notRootsAlone(const std::filesystem::path& path,
                                           const struct stat& file) {
    using Kind = NotRootsAlone::Kind;
    if (!S_ISREG(file.st_mode)) return NotRootsAlone{Kind::notFile, {}};
    if (file.st_uid != 0) return NotRootsAlone{Kind::owner, {}};
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return NotRootsAlone{Kind::writable, {}};
    // Nobody but root may put another entry in the place of one of root's in its folder, nor in
    // the place of a folder above it (sticky folders, where others may add entries but not move
    // root's, included).
    const auto policy = TrustPolicy::rootOnly(TrustPolicy::Sticky::allowed);
    TrustedWalk walk = openTrustedFolder(path.parent_path(), policy);
    if (walk.refusal) return NotRootsAlone{Kind::place, walk.refusal->sentence(policy)};
    struct stat there {};
    // The name is looked up again in the very folder that was walked and must lead to the same
    // device and inode. Links are not followed, so a path that ends in a symbolic link counts as
    // moved.
    if (!walk.folder ||
        ::fstatat(walk.folder->fd.get(), path.filename().c_str(), &there, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        there.st_dev != file.st_dev || there.st_ino != file.st_ino) {
        return NotRootsAlone{Kind::moved, {}};
    }
    return std::nullopt;
}

std::optional<std::string> judgeCode(int mapsFd, int folder, dev_t exeDevice, ino_t exeInode,
                                     const CodeMap* judged, CodeMap& out, PlacedImages& images) {
    // After a refusal `out` may hold only the mappings up to the misfit, so it is a full code map
    // only when no reason is returned.
    out.mappings.clear();
    std::optional<std::string> why;
    // The placement of each file's first mapping in this walk, against which its later ones are
    // held.
    std::map<std::pair<dev_t, ino_t>, std::uint64_t> placements;
    const MapRead read = forEachMapping(mapsFd, [&](const Mapping& m) {
        if (inCodeMap(m)) out.mappings.push_back(m.code);
        const bool known = judged && among(*judged, m.code);
        // No file backs an inode of zero. Only mappings judged before and the kernel's own two
        // pages pass; they have no layout to compare, so they return here.
        if (m.code.inode == 0) {
            if (known || m.path == "[vdso]" || m.path == "[vsyscall]") return true;
            why = "it runs code from memory that no file backs";
            return false;
        }
        // The process's own executable is told by device and inode, not by its path, and its
        // ownership is not judged here.
        const bool own = m.code.device == exeDevice && m.code.inode == exeInode;
        const std::string path(own ? std::string() : std::string(m.path));
        const auto key = std::make_pair(m.code.device, m.code.inode);
        auto image = images.images.find(key);
        struct stat st {};
        bool statted = false;
        if (!known && !own) {
            statted = true;
            // The path must still lead to the mapped file: a library replaced on disk while the
            // process runs has a new inode and is refused.
            if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 ||
                st.st_dev != m.code.device || st.st_ino != m.code.inode) {
                why = "it runs code from " +
                      (path.empty() ? std::string("a file without a name") : path) +
                      ", which is no longer there";
                return false;
            }
            if (notRootsAlone(path, st)) {
                why = "it runs code from " + path +
                      ", which is not a system library only root can change";
                return false;
            }
        }
        const std::string shown = own ? std::string("its own executable") : path;
        if (image == images.images.end()) {
            std::optional<ImageLayout> layout;
            // `st` is filled only when the file was statted above; otherwise it is all zeros and
            // names no file.
            if (statted) layout = knownLayout(st);
            if (!layout) {
                // Its own executable through the process's folder: the very file it runs.
                UniqueFd file{own ? ::openat(folder, "exe", O_RDONLY | O_CLOEXEC)
                                  : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
                // The path may have come to name another file since the stat, so the opened one is
                // compared again before its layout is used or remembered.
                struct stat opened {};
                if (file.valid() && ::fstat(file.get(), &opened) == 0 &&
                    opened.st_dev == m.code.device && opened.st_ino == m.code.inode) {
                    layout = imageLayoutOf(file.get());
                    if (layout) rememberLayout(opened, *layout);
                }
            }
            if (!layout) {
                why = "it runs code from " + shown + ", which is no program or library it can run";
                return false;
            }
            image =
                images.images.emplace(key, PlacedImages::Image{std::move(*layout), shown, 0, {}})
                    .first;
        }
        const auto placement = placementOf(image->second.layout, m.code);
        // emplace keeps the first placement, so a second mapping of the same file that gives
        // another value is refused. The zero for a missing placement is never compared, as that
        // case is refused first.
        const auto [placed, first] = placements.emplace(key, placement.value_or(0));
        if (!placement || (!first && placed->second != *placement)) {
            why = "it runs code from " + shown + " mapped where its loader would not have put it";
            return false;
        }
        return true;
    });
    if (read == MapRead::tooMany) {
        return "it has more than " + std::to_string(PeerPin::kMaxMappings) + " mappings of memory";
    }
    if (read != MapRead::complete) return "its memory map cannot be read";
    // Looked at only after the read's own result, because a walk stopped by a misfit counts as
    // complete.
    if (why) return why;
    for (auto it = images.images.begin(); it != images.images.end();) {
        auto placed = placements.find(it->first);
        if (placed == placements.end()) {
            it = images.images.erase(it);
            continue;
        }
        // What `relocated` holds belongs to the old placement and must go when the file now lies
        // elsewhere.
        if (it->second.placement != placed->second) it->second.relocated.reset();
        it->second.placement = placed->second;
        ++it;
    }
    return std::nullopt;
}

}  // namespace tw::platform::xpc::peercheck
