#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

// Unpacks the update archive: a POSIX tar ("ustar") of the application bundle. The archive is
// checked against its signature first, but its paths are still kept inside the folder it is
// unpacked into, so that a mistake on the publishing side cannot write anywhere else.
namespace tw::platform::update {

// Unpacks `archive` into `destination` (an existing, empty folder). Takes folders, regular
// files (their execute bits kept; set-id bits and write access for others dropped) and symbolic
// links whose target stays inside `destination` (a target may climb with ".." only before its
// first name, so that it cannot climb back out through another link). Throws UpdateError, naming
// the entry, for an absolute path, a ".." part, a link that leads outside or an entry written
// through a link, a hard link or device, an entry that appears twice, a damaged header or a
// truncated archive; what was unpacked until then stays for the caller to remove.
void extractTar(std::span<const std::uint8_t> archive, const std::filesystem::path& destination);

}  // namespace tw::platform::update
