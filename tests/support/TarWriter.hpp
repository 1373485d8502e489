/*
 * Builds a tar archive in memory, one entry after another. The file, folder and link methods all
 * go through entry, which appends a 512-byte header and the padded contents to bytes_; finish
 * returns a copy with the end marker added. Names, types and link targets aren't checked, which is
 * what lets a test write a hostile archive.
 */
#pragma once

// Writes POSIX tar archives in memory, so that tests can build the update archives they need,
// well-formed or hostile.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tw::testing {

class TarWriter {
  public:
    void file(const std::string& name, const std::string& contents, unsigned mode = 0644) {
        entry(name, '0', contents, mode, "");
    }
    void folder(const std::string& name) { entry(name, '5', "", 0755, ""); }
    void symlink(const std::string& name, const std::string& target) {
        entry(name, '2', "", 0777, target);
    }
    void hardlink(const std::string& name, const std::string& target) {
        entry(name, '1', "", 0644, target);
    }
    // Any entry, with a type byte of the caller's choosing.
    void entry(const std::string& name, char type, const std::string& contents, unsigned mode,
               const std::string& link) {
        // Starting from zeros pads the short text fields and leaves the unused ones empty.
        std::uint8_t header[512] = {};
        std::string base = name;
        std::string prefix;
        if (base.size() > 100) {  // split at a slash, as ustar does for long paths
            auto slash = base.rfind('/', base.size() - 1);
            while (slash != std::string::npos && base.size() - slash - 1 > 100) {
                slash = base.rfind('/', slash - 1);
            }
            // The slash itself is dropped, as readers put it back: a 120-character name split at
            // index 40 gives a prefix of 40 and a base of 79.
            prefix = base.substr(0, slash);
            base = base.substr(slash + 1);
        }
        std::memcpy(header, base.data(), std::min<std::size_t>(base.size(), 100));
        std::snprintf(reinterpret_cast<char*>(header + 100), 8, "%07o", mode);
        std::snprintf(reinterpret_cast<char*>(header + 108), 8, "%07o", 0u);
        std::snprintf(reinterpret_cast<char*>(header + 116), 8, "%07o", 0u);
        std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011lo",
                      static_cast<unsigned long>(contents.size()));
        std::snprintf(reinterpret_cast<char*>(header + 136), 12, "%011o", 0u);
        header[156] = static_cast<std::uint8_t>(type);
        std::memcpy(header + 157, link.data(), std::min<std::size_t>(link.size(), 100));
        // The literal is in two pieces because "\000" in one would be read as a single octal
        // escape.
        std::memcpy(header + 257,
                    "ustar\0"
                    "00",
                    8);
        std::memcpy(header + 345, prefix.data(), std::min<std::size_t>(prefix.size(), 155));
        // The checksum is taken with its own field filled with spaces, so this must follow every
        // other field. The result is six octal digits and a zero byte, with the last space left
        // standing.
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (auto byte : header) sum += byte;
        std::snprintf(reinterpret_cast<char*>(header + 148), 8, "%06o", sum);
        bytes_.insert(bytes_.end(), header, header + 512);
        bytes_.insert(bytes_.end(), contents.begin(), contents.end());
        // Contents are padded to whole blocks: 600 bytes grow to 1024, while 512 or none gain
        // nothing.
        bytes_.resize((bytes_.size() + 511) / 512 * 512, 0);
    }

    // The archive with its two closing zero blocks.
    std::vector<std::uint8_t> finish() const {
        auto out = bytes_;
        out.resize(out.size() + 1024, 0);
        return out;
    }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tw::testing
