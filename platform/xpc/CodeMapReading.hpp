#pragma once

// Reading which executable memory a process has: its memory map, a line at a time or asked of
// the kernel mapping by mapping.

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc::peercheck {

// One line of the memory map, as far as the checks need it.
struct Mapping {
    bool executable = false;
    CodeMapping code;
    std::string_view path;
};

// How a read of the memory map ended.
enum class MapRead { complete, unreadable, malformed, tooMany };

// Calls `each` with every executable mapping of the map read through `fd`, a descriptor kept open
// for it (the map of the process it was opened for, and nobody else's, for as long as that
// process runs), until `each` answers false. The map is read a piece at a time into a buffer of
// its own size, whatever the map's: a process chooses how many mappings it has, and one with
// more than an application has (PeerPin::kMaxMappings) is not read to its end.
MapRead forEachMapping(int fd, const std::function<bool(const Mapping&)>& each);

// Whether `m` belongs in a code map: all executable mappings but the page of the kernel's that
// old programs call into (at the top of the address space, in no process's list of mappings),
// which the kernel leaves out of its answers too.
bool inCodeMap(const Mapping& m);

// The code map of the process whose maps file `mapsFd` is, asked of the kernel where it can
// answer, else read from the map's text. False when it cannot be had.
bool takeCodeMap(int mapsFd, CodeMap& out);

// Whether `m` is one of the mappings in `code` (sorted by address, as the map lists them).
bool among(const CodeMap& code, const CodeMapping& m);

}  // namespace tw::platform::xpc::peercheck
