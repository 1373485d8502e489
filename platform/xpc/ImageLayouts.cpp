/*
 * Reads from an ELF file's program headers how it asks to be loaded, and works out from one
 * executable mapping how far the loader moved it. Layouts already read are kept in a process-wide
 * table under one mutex, so callers on several threads can look a file up before parsing it and
 * store the result afterwards.
 */
#include "platform/xpc/ImageLayouts.hpp"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

namespace tw::platform::xpc::peercheck {

std::uint64_t pageSize() {
    static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}
std::uint64_t pageDown(std::uint64_t a) {
    // The mask works because a page size is a power of two: with 4096-byte pages, 0x1234 becomes
    // 0x1000.
    return a & ~(pageSize() - 1);
}
std::uint64_t pageUp(std::uint64_t a) {
    return pageDown(a + pageSize() - 1);
}

std::optional<ImageLayout> imageLayoutOf(int fd) {
    Elf64_Ehdr header{};
    // A short read counts as no ELF file. The cap of 256 program headers bounds what a hostile
    // header can make the next step allocate.
    if (::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_phnum == 0 || header.e_phnum > 256) {
        return std::nullopt;
    }
    std::vector<Elf64_Phdr> headers(header.e_phnum);
    const auto size = static_cast<ssize_t>(headers.size() * sizeof(Elf64_Phdr));
    if (::pread(fd, headers.data(), static_cast<std::size_t>(size),
                static_cast<off_t>(header.e_phoff)) != size) {
        return std::nullopt;
    }
    ImageLayout layout;
    for (const auto& h : headers) {
        if (h.p_type == PT_LOAD) {
            layout.segments.push_back({h.p_vaddr, h.p_offset, h.p_filesz, h.p_memsz,
                                       (h.p_flags & PF_W) != 0, (h.p_flags & PF_X) != 0});
        } else if (h.p_type == PT_GNU_RELRO) {
            // The loader makes whole pages read-only: from the first to the last whole one.
            layout.relroStart = pageDown(h.p_vaddr);
            // With 4096-byte pages, 0x280 bytes at 0x3d80 give 0x3000 to 0x4000; 0x100 bytes there
            // end at 0x3000, an empty range. The max keeps the end from falling below the start if
            // the sum wraps.
            layout.relroEnd = std::max(layout.relroStart, pageDown(h.p_vaddr + h.p_memsz));
        }
    }
    if (layout.segments.empty()) return std::nullopt;
    return layout;
}

std::optional<std::uint64_t> placementOf(const ImageLayout& layout, const CodeMapping& m) {
    for (const auto& segment : layout.segments) {
        if (!segment.executable) continue;
        // Mappings start on page boundaries, segments need not. With 4096-byte pages, a segment at
        // offset 0x1040 and address 0x2040 is mapped from offset 0x1000, so `at` is 0x2000; a
        // mapping starting at 0x7f0000002000 then gives the placement 0x7f0000000000.
        const std::uint64_t first = pageDown(segment.offset);
        if (m.offset < first || m.offset >= segment.offset + segment.fileSize) continue;
        const std::uint64_t at = pageDown(segment.address) + (m.offset - first);
        if (m.end - m.start > pageUp(segment.address + segment.memorySize) - at)
            return std::nullopt;
        return m.start - at;
    }
    return std::nullopt;
}

namespace {

struct KnownLayouts {
    static constexpr std::size_t kRemembered = 1024;
    std::mutex mutex;
    std::map<std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>, ImageLayout> byFile;

    // The change time is part of the key so that a file rewritten in place, with the same inode
    // and size, does not get its old layout.
    static auto keyOf(const struct stat& st) {
        return std::make_tuple(st.st_dev, st.st_ino, st.st_size,
                               static_cast<std::int64_t>(st.st_ctim.tv_sec),
                               static_cast<std::int64_t>(st.st_ctim.tv_nsec));
    }
};
KnownLayouts& knownLayouts() {
    static KnownLayouts layouts;
    return layouts;
}

}  // namespace

std::optional<ImageLayout> knownLayout(const struct stat& st) {
    auto& known = knownLayouts();
    std::lock_guard lock(known.mutex);
    auto it = known.byFile.find(KnownLayouts::keyOf(st));
    if (it == known.byFile.end()) return std::nullopt;
    // Returned as a copy, which stays valid when another thread empties the table.
    return it->second;
}
void rememberLayout(const struct stat& st, const ImageLayout& layout) {
    auto& known = knownLayouts();
    std::lock_guard lock(known.mutex);
    // A full table is emptied whole; the files still in use are simply read again.
    if (known.byFile.size() >= KnownLayouts::kRemembered) known.byFile.clear();
    known.byFile.emplace(KnownLayouts::keyOf(st), layout);
}

}  // namespace tw::platform::xpc::peercheck
