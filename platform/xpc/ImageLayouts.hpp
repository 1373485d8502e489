#pragma once

// Where the loader lays out the programs and libraries a process runs: each file's loadable
// pieces as the file asks for them, and where in the process each one was placed.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc {

namespace peercheck {

std::uint64_t pageSize();
std::uint64_t pageDown(std::uint64_t a);
std::uint64_t pageUp(std::uint64_t a);

// How a program or library asks its loader to lay it out: its loadable segments (where each lies
// relative to the others, which part of the file it holds, what it may do) and the part of its
// writable data that is made read-only once relocated.
struct ImageLayout {
    struct Segment {
        std::uint64_t address = 0;
        std::uint64_t offset = 0;
        std::uint64_t fileSize = 0;
        std::uint64_t memorySize = 0;
        bool writable = false;
        bool executable = false;
    };
    std::vector<Segment> segments;
    std::uint64_t relroStart = 0;
    std::uint64_t relroEnd = 0;  // relroStart when there is none
};

// The layout of the ELF file open as `fd`; none when it is none (of this machine's kind).
std::optional<ImageLayout> imageLayoutOf(int fd);

// Where the loader placed the image whose executable mapping `m` is, as the distance between its
// addresses in memory and in its layout; none when `m` is no piece of code the loader would map
// (no executable segment holds that part of the file, or it reaches beyond it).
std::optional<std::uint64_t> placementOf(const ImageLayout& layout, const CodeMapping& m);

// The layouts of the files last read, by their identity (device, inode, size and change time):
// every admission of a client reads the same hundred libraries, and a client that knocks again
// and again should not cost their reads.
std::optional<ImageLayout> knownLayout(const struct stat& st);
void rememberLayout(const struct stat& st, const ImageLayout& layout);

// A run of pages, [first, second).
using PageRun = std::pair<std::uint64_t, std::uint64_t>;

}  // namespace peercheck

struct PlacedImages {
    struct Image {
        peercheck::ImageLayout layout;
        std::string name;
        std::uint64_t placement = 0;
        // The relocated read-only pages the process had written when it was placed here (the
        // loader's relocations), once looked at.
        std::optional<std::vector<peercheck::PageRun>> relocated;
    };
    std::map<std::pair<dev_t, ino_t>, Image> images;
};

}  // namespace tw::platform::xpc
