/*
 * Turns a process's maps file into a list of its executable mappings, in one of two ways.
 * takeCodeMap first asks the kernel through askCodeMap and, where the kernel does not know the
 * question, reads the text through forEachMapping, which cuts lines out of a fixed buffer and has
 * parseMapping split them. Code that needs the paths calls forEachMapping itself, as the kernel's
 * answers are taken without them. Both ways stop at PeerPin::kMaxMappings, but the text way counts
 * every line and the other only executable mappings.
 */
#include "platform/xpc/CodeMapReading.hpp"

#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tw::platform::xpc::peercheck {

namespace {

// Takes the hex digits off the front of `text` and leaves the rest, so that the caller can test
// the separator. `ok` is only ever cleared, which lets several calls share one flag.
unsigned long long hexNumber(std::string_view& text, bool& ok) {
    unsigned long long value = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    ok = ok && i > 0;
    text.remove_prefix(i);
    return value;
}

// The field is a view into the line, not a copy, and is empty once the line is used up.
std::string_view nextField(std::string_view& line) {
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    auto end = line.find(' ');
    auto field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// "start-end perms offset major:minor inode   path"; false when the line is not one.
bool parseMapping(std::string_view line, Mapping& m) {
    std::string_view range = nextField(line);
    std::string_view perms = nextField(line);
    std::string_view offset = nextField(line);
    std::string_view device = nextField(line);
    std::string_view inode = nextField(line);
    // The letters at 0 to 3 are indexed below, hence the length test. An empty device field is
    // caught later, when hexNumber finds no digit in it.
    if (range.empty() || perms.size() < 4 || offset.empty() || inode.empty()) return false;
    m.executable = perms[2] == 'x';
    // Other mappings are skipped by forEachMapping, so the rest of their line is not parsed and
    // `code` stays unset.
    if (!m.executable) return true;
    bool ok = true;
    m.code.start = hexNumber(range, ok);
    // From "7f00-7f10" the first call leaves "-7f10"; after the dash and the second number nothing
    // may remain.
    if (!ok || range.empty() || range.front() != '-') return false;
    range.remove_prefix(1);
    m.code.end = hexNumber(range, ok);
    m.code.offset = hexNumber(offset, ok);
    if (!ok || !range.empty() || !offset.empty()) return false;
    m.code.flags = (perms[0] == 'r' ? CodeMapping::kReadable : 0u) |
                   (perms[1] == 'w' ? CodeMapping::kWritable : 0u) | CodeMapping::kExecutable |
                   (perms[3] == 's' ? CodeMapping::kShared : 0u);
    auto major = static_cast<unsigned>(hexNumber(device, ok));
    if (!ok || device.empty() || device.front() != ':') return false;
    device.remove_prefix(1);
    auto minor = static_cast<unsigned>(hexNumber(device, ok));
    if (!ok || !device.empty()) return false;
    m.code.device = makedev(major, minor);
    unsigned long long number = 0;
    // The inode is printed in decimal, unlike the numbers before it.
    for (char c : inode) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    m.code.inode = static_cast<ino_t>(number);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // What is left is taken whole, so a path with spaces stays in one piece. It points into the
    // read buffer of forEachMapping and is valid only during the callback.
    m.path = line;
    return true;
}

// The kernel's answer to one question about a process's mappings (PROCMAP_QUERY on its maps file,
// Linux 6.11 and later), as its interface lays it out.
struct ProcmapQuery {
    std::uint64_t size;
    std::uint64_t queryFlags;
    std::uint64_t queryAddress;
    std::uint64_t vmaStart;
    std::uint64_t vmaEnd;
    std::uint64_t vmaFlags;
    std::uint64_t vmaPageSize;
    std::uint64_t vmaOffset;
    std::uint64_t inode;
    std::uint32_t deviceMajor;
    std::uint32_t deviceMinor;
    std::uint32_t vmaNameSize;
    std::uint32_t buildIdSize;
    std::uint64_t vmaNameAddress;
    std::uint64_t buildIdAddress;
};
// The struct's size is part of the request number, so a changed field would ask a different
// question.
constexpr unsigned long kProcmapQuery = _IOWR('f', 17, ProcmapQuery);
constexpr std::uint64_t kQueryExecutable = 0x04;
constexpr std::uint64_t kQueryCoveringOrNext = 0x10;

enum class Asked { answered, notSupported, failed };

// The code map asked of the kernel mapping by mapping: only the executable mappings, without their
// paths, which costs a fraction of printing the whole map as text.
Asked askCodeMap(int mapsFd, CodeMap& out) {
    out.mappings.clear();
    std::uint64_t from = 0;
    for (;;) {
        ProcmapQuery q{};
        q.size = sizeof q;
        q.queryFlags = kQueryExecutable | kQueryCoveringOrNext;
        q.queryAddress = from;
        if (::ioctl(mapsFd, kProcmapQuery, &q) != 0) {
            // No executable mapping lies at or after `from`: the walk has reached its end.
            if (errno == ENOENT) break;
            if (errno == ENOTTY || errno == EINVAL) return Asked::notSupported;
            return Asked::failed;
        }
        // The low four bits are taken over as they are, where parseMapping builds the flags from
        // the letters.
        out.mappings.push_back({q.vmaStart, q.vmaEnd, static_cast<unsigned>(q.vmaFlags & 0x0f),
                                q.vmaOffset, makedev(q.deviceMajor, q.deviceMinor),
                                static_cast<ino_t>(q.inode)});
        if (out.mappings.size() > PeerPin::kMaxMappings) return Asked::failed;
        // The end address is exclusive: after a mapping from 0x1000 to 0x2000 the next question
        // starts at 0x2000.
        from = q.vmaEnd;
    }
    // A process that lives has mapped at least its executable.
    return out.mappings.empty() ? Asked::failed : Asked::answered;
}

}  // namespace

MapRead forEachMapping(int fd, const std::function<bool(const Mapping&)>& each) {
    // The descriptor stays open between reads, so each read starts again from the top.
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return MapRead::unreadable;
    constexpr std::size_t kBuffer = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kBuffer]);
    std::size_t kept = 0, lines = 0;
    bool ended = false;
    while (!ended) {
        ssize_t n = ::read(fd, buffer.get() + kept, kBuffer - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return MapRead::unreadable;
        ended = n == 0;
        kept += static_cast<std::size_t>(n);
        std::size_t from = 0;
        for (;;) {
            const char* begin = buffer.get() + from;
            const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', kept - from));
            // A last line without a newline is taken only at the end of the map; before that it is
            // a piece whose rest is still to come.
            if (newline == nullptr && !(ended && from < kept)) break;
            const std::size_t length =
                newline ? static_cast<std::size_t>(newline - begin) : kept - from;
            from += length + (newline ? 1 : 0);
            if (length == 0) continue;
            if (++lines > PeerPin::kMaxMappings) return MapRead::tooMany;
            Mapping m;
            if (!parseMapping(std::string_view(begin, length), m)) return MapRead::malformed;
            // A stop asked for by `each` is reported as complete too, so a caller that stops early
            // must note the reason itself.
            if (m.executable && !each(m)) return MapRead::complete;
        }
        // A line longer than the buffer is no line of a memory map.
        if (from == 0 && kept == kBuffer) return MapRead::malformed;
        // The unfinished line moves to the front and the next read goes in behind it: with 100
        // bytes kept, up to 65436 more fit. Some room is left here, so a read of zero bytes does
        // mean the end.
        std::memmove(buffer.get(), buffer.get() + from, kept - from);
        kept -= from;
    }
    // A process that lives has mapped at least its executable; nothing at all means the map
    // could not be had (the process is gone or runs another program).
    return lines == 0 ? MapRead::unreadable : MapRead::complete;
}

bool inCodeMap(const Mapping& m) {
    return m.path != "[vsyscall]";
}

bool takeCodeMap(int mapsFd, CodeMap& out) {
    // Whether this kernel answers the question, found out once.
    static std::atomic<int> supported{-1};
    // Both "not yet known" (-1) and "yes" (1) lead to the question; only 0 goes straight to the
    // text.
    if (supported.load() != 0) {
        switch (askCodeMap(mapsFd, out)) {
            case Asked::answered:
                supported = 1;
                return true;
            case Asked::failed:
                // The text is not tried after a failure, only when the kernel lacks the question.
                return false;
            case Asked::notSupported:
                supported = 0;
                break;
        }
    }
    out.mappings.clear();
    // The count is tested again after the read, since a stop by the callback looks like a complete
    // one.
    return forEachMapping(mapsFd,
                          [&](const Mapping& m) {
                              if (inCodeMap(m)) out.mappings.push_back(m.code);
                              return out.mappings.size() <= PeerPin::kMaxMappings;
                          }) == MapRead::complete &&
           out.mappings.size() <= PeerPin::kMaxMappings;
}

// The binary search finds the start address only; the full comparison then turns down a mapping
// that begins at the same place but differs otherwise.
bool among(const CodeMap& code, const CodeMapping& m) {
    auto it =
        std::lower_bound(code.mappings.begin(), code.mappings.end(), m.start,
                         [](const CodeMapping& a, std::uint64_t start) { return a.start < start; });
    return it != code.mappings.end() && *it == m;
}

}  // namespace tw::platform::xpc::peercheck
