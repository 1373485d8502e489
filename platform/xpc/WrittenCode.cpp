/*
 * Finds the pages of a process's mapped images that hold memory of its own instead of a file's.
 * writtenPages turns an address range into merged runs, by the kernel's scan where that works and
 * otherwise by decoding pagemap entries. writtenCodeIn applies it to the segments that are not
 * writable and to the relocated read-only range of each image, and returns the first finding as a
 * sentence. The first look at an image stores its relocated runs in the image itself, so later
 * calls need the same PlacedImages to compare against.
 */
#include "platform/xpc/WrittenCode.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>

namespace tw::platform::xpc::peercheck {

namespace {

// The kernel's answer to a scan of a process's pages (PAGEMAP_SCAN on its pagemap file, Linux
// 6.7 and later), as its interface lays it out: the first run of pages of the asked kinds.
struct PageRegion {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t categories;
};
struct PageScan {
    std::uint64_t size;
    std::uint64_t flags;
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t walkEnd;
    std::uint64_t vec;
    std::uint64_t vecLength;
    std::uint64_t maxPages;
    std::uint64_t categoryInverted;
    std::uint64_t categoryMask;
    std::uint64_t categoryAnyOf;
    std::uint64_t returnMask;
};
// The request number contains sizeof(PageScan), twelve 8-byte fields or 96 bytes, so adding or
// dropping a field asks the kernel for a different request.
constexpr unsigned long kPageScan = _IOWR('f', 16, PageScan);
constexpr std::uint64_t kPageIsFile = 1u << 2;
constexpr std::uint64_t kPageIsPresent = 1u << 3;
constexpr std::uint64_t kPageIsSwapped = 1u << 4;

}  // namespace

std::optional<std::vector<PageRun>> writtenPages(int pagemapFd, std::uint64_t start,
                                                 std::uint64_t end) {
    std::vector<PageRun> runs;
    // Joins a run to the last one when they touch: 0x1000-0x2000 followed by 0x2000-0x3000 becomes
    // 0x1000-0x3000. This relies on runs arriving in ascending order.
    auto add = [&](std::uint64_t from, std::uint64_t to) {
        if (!runs.empty() && runs.back().second == from) {
            runs.back().second = to;
        } else {
            runs.emplace_back(from, to);
        }
    };
    // Shared by all calls: -1 is untried, 0 sends later calls straight to the pagemap entries, 1
    // means a scan has succeeded.
    static std::atomic<int> supported{-1};
    if (supported.load() != 0) {
        PageRegion found[32];
        for (std::uint64_t from = start; from < end;) {
            PageScan scan{};
            scan.size = sizeof scan;
            scan.start = from;
            scan.end = end;
            scan.vec = reinterpret_cast<std::uintptr_t>(found);
            scan.vecLength = std::size(found);
            // Not a file's page, and present or swapped out; all reported alike, so that a
            // run of such pages comes as one.
            scan.categoryInverted = kPageIsFile;
            // The mask is tested after the inversion above, so demanding the file bit here selects
            // pages where it is really clear.
            scan.categoryMask = kPageIsFile;
            scan.categoryAnyOf = kPageIsPresent | kPageIsSwapped;
            scan.returnMask = kPageIsFile;
            int n = ::ioctl(pagemapFd, kPageScan, &scan);
            if (n < 0) {
                // These two codes mean the kernel does not know the request or rejects its form;
                // other errors are real failures and end the call.
                if (errno != ENOTTY && errno != EINVAL) return std::nullopt;
                supported = 0;
                // The fallback starts again from `start`, so runs gathered so far must go or they
                // would be listed twice.
                runs.clear();
                break;
            }
            supported = 1;
            for (int i = 0; i < n; ++i) add(found[i].start, found[i].end);
            // A scan can stop before `end`, for instance once the 32 regions are full; the next
            // one resumes where the walk stopped.
            if (scan.walkEnd <= from) break;
            from = scan.walkEnd;
        }
        if (supported.load() == 1) return runs;
    }
    std::uint64_t entries[512];
    const std::uint64_t size = pageSize();
    // The pagemap's entries: present bit 63, swapped bit 62, a file's page bit 61.
    for (std::uint64_t page = start / size, last = end / size; page < last;) {
        const std::uint64_t count = std::min<std::uint64_t>(512, last - page);
        // Entries are 8 bytes each, indexed by page number: with 4096-byte pages, address 0x5000
        // is page 5, read at offset 40.
        ssize_t n = ::pread(pagemapFd, entries, count * sizeof entries[0],
                            static_cast<off_t>(page * sizeof entries[0]));
        // A short read is fine if it ends on a whole entry, because `page` advances by what was
        // got. Zero bytes count as failure, which also keeps the loop from spinning.
        if (n <= 0 || n % static_cast<ssize_t>(sizeof entries[0]) != 0) return std::nullopt;
        const auto got = static_cast<std::uint64_t>(n) / sizeof entries[0];
        for (std::uint64_t i = 0; i < got; ++i) {
            const std::uint64_t e = entries[i];
            if ((e & (3ull << 62)) != 0 && (e & (1ull << 61)) == 0)
                add((page + i) * size, (page + i + 1) * size);
        }
        page += got;
    }
    return runs;
}

std::optional<std::string> writtenCodeIn(int pagemapFd, PlacedImages& images) {
    for (auto& [key, image] : images.images) {
        const auto& layout = image.layout;
        const std::uint64_t at = image.placement;
        for (const auto& segment : layout.segments) {
            if (segment.writable) continue;
            auto written = writtenPages(pagemapFd, at + pageDown(segment.address),
                                        at + pageUp(segment.address + segment.memorySize));
            // Unreadable pages are themselves a reason, so a failed look is never taken for an
            // unchanged image.
            if (!written) return "its pages cannot be read";
            if (written->empty()) continue;
            if (segment.executable) {
                return "it runs code from " + image.name + " that it changed in its own memory";
            }
            return "it changed the read-only data of " + image.name + " in its own memory";
        }
        if (layout.relroEnd == layout.relroStart) continue;
        auto relocated = writtenPages(pagemapFd, at + layout.relroStart, at + layout.relroEnd);
        if (!relocated) return "its pages cannot be read";
        // The first look only records, even when there are no runs: an empty list is still a
        // baseline, and any run found later then fails.
        if (!image.relocated) {
            image.relocated = std::move(*relocated);
            continue;
        }
        for (const auto& run : *relocated) {
            // Each run must lie within a single recorded run. With 0x1000-0x3000 recorded,
            // 0x2000-0x3000 passes and 0x2000-0x4000 does not. This works because writtenPages
            // merges touching runs, so no recorded stretch is split in two.
            const bool loaders = std::any_of(
                image.relocated->begin(), image.relocated->end(), [&](const auto& before) {
                    return before.first <= run.first && run.second <= before.second;
                });
            if (!loaders) {
                return "it changed the relocated read-only data of " + image.name +
                       " in its own memory";
            }
        }
    }
    return std::nullopt;
}

}  // namespace tw::platform::xpc::peercheck
