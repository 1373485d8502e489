#pragma once

// Whether a process wrote to its own code: the pages of the programs and libraries it runs that
// hold its own memory, not its files'.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/ImageLayouts.hpp"

namespace tw::platform::xpc::peercheck {

// The runs of pages in [start, end) that hold memory the process wrote itself: pages of its own
// (no file's page, present or swapped out), from its pagemap file `pagemapFd`. Asked of the
// kernel where it can answer, which walks the range without copying anything out; else read from
// the pagemap's entries. None when the pages cannot be read.
std::optional<std::vector<PageRun>> writtenPages(int pagemapFd, std::uint64_t start,
                                                 std::uint64_t end);

// Why the code or read-only data of the process is not what its files hold: it wrote to a
// mapping of its executable or of a library (a private copy of a page, made writable and then
// read-only again, or written through its own memory file), which no new line of the map need
// show. Every image in `images` is looked at page by page: its code and read-only pieces must
// hold only the file's pages, and of its relocated read-only data only the pages the loader wrote
// may hold the process's own (those found at its first look are taken to be the loader's).
std::optional<std::string> writtenCodeIn(int pagemapFd, PlacedImages& images);

}  // namespace tw::platform::xpc::peercheck
