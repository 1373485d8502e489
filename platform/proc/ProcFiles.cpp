/*
 * Reads small files and links of a proc tree and picks single values out of their text. The
 * per-process readers build a path from the root and the process id, fetch the text through the
 * shared whole-file reader or a bounded read, and parse it in place. Failure is answered as an
 * empty optional or false, since a process can vanish between two calls. The functions keep no
 * state between calls; views they answer point into buffers or text the caller owns.
 */
#include "platform/proc/ProcFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

namespace tw::platform::proc::files {

// The limit is tested after each digit, so the sum cannot overflow however long the name is:
// 2147483647 passes, 2147483648 does not. `pid` is left untouched on failure.
bool parsePid(const char* text, std::int32_t& pid) {
    if (*text == '\0') return false;
    long long value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + (*c - '0');
        if (value > 0x7fffffff) return false;
    }
    pid = static_cast<std::int32_t>(value);
    return true;
}

// The answer is a view into `first` or `more`, so both must outlive its use. `size` must be above
// zero, because the doubling below starts from it.
std::optional<std::string_view> readWholeFile(const char* path, char* first, std::size_t size,
                                              std::string& more) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto readInto = [fd](char* buffer, std::size_t room) -> ssize_t {
        for (;;) {
            const ssize_t got = ::read(fd, buffer, room);
            // A signal may interrupt the read before it delivers anything; that is no failure of
            // the file, so it is tried again.
            if (got >= 0 || errno != EINTR) return got;
        }
    };
    std::optional<std::string_view> text;
    const ssize_t got = readInto(first, size);
    if (got >= 0 && static_cast<std::size_t>(got) < size) {
        text = std::string_view(first, static_cast<std::size_t>(got));
    } else if (got >= 0) {
        // A full buffer does not tell whether the file ends there. With 256 bytes in a buffer of
        // 256, the next read asks for 256 more, gets 0 and so finds the end.
        more.assign(first, size);
        for (;;) {
            const std::size_t used = more.size();
            const std::size_t room = used;  // the buffer doubles each round
            more.resize(used + room);
            const ssize_t next = readInto(more.data() + used, room);
            // `text` is still empty here, so a file that fails halfway is answered as none and not
            // as a part. Leaving by break also lets the descriptor be closed.
            if (next < 0) break;
            more.resize(used + static_cast<std::size_t>(next));
            if (static_cast<std::size_t>(next) < room) {
                text = std::string_view(more);
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

// pread takes its offset from the call and leaves the descriptor's own position alone, so each
// call starts at byte 0 without a seek. The descriptor stays open and remains the caller's.
std::optional<std::string_view> rereadWholeFile(int fd, char* first, std::size_t size,
                                                std::string& more) {
    auto readAt = [fd](char* buffer, std::size_t room, std::size_t offset) -> ssize_t {
        for (;;) {
            const ssize_t got = ::pread(fd, buffer, room, static_cast<off_t>(offset));
            if (got >= 0 || errno != EINTR) return got;
        }
    };
    const ssize_t got = readAt(first, size, 0);
    if (got < 0) return std::nullopt;
    if (static_cast<std::size_t>(got) < size)
        return std::string_view(first, static_cast<std::size_t>(got));
    more.assign(first, size);
    for (;;) {
        const std::size_t used = more.size();
        const std::size_t room = used;  // the buffer doubles each round
        more.resize(used + room);
        const ssize_t next = readAt(more.data() + used, room, used);
        if (next < 0) return std::nullopt;
        more.resize(used + static_cast<std::size_t>(next));
        if (static_cast<std::size_t>(next) < room) return std::string_view(more);
    }
}

std::optional<std::string> readProcessFile(const std::string& root, std::int32_t pid,
                                           const char* leaf) {
    const std::string path = root + "/" + std::to_string(pid) + "/" + leaf;
    char first[1024];
    std::string more;
    auto text = readWholeFile(path.c_str(), first, sizeof first, more);
    if (!text) return std::nullopt;
    // Copied because both buffers the view may point into end with this function.
    return std::string(*text);
}

// An empty file gives an empty string, not none; none means that opening or reading failed. A read
// error also discards the bytes already read.
std::optional<std::string> readProcessFileHead(const std::string& root, std::int32_t pid,
                                               const char* leaf, std::size_t limit) {
    const std::string path = root + "/" + std::to_string(pid) + "/" + leaf;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text(limit, '\0');
    std::size_t used = 0;
    bool failed = false;
    // The kernel may hand such a file over a page at a time: read on until the limit or the end.
    while (used < limit) {
        const ssize_t got = ::read(fd, text.data() + used, limit - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failed = true;
        if (got <= 0) break;
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    text.resize(used);
    // The string was allocated at the full limit; this asks for the unused part back, as a caller
    // may keep the text for long.
    text.shrink_to_fit();
    return text;
}

// The colon must follow the name directly, so "Vm" does not match the line "VmSize:". The answer
// is a view into `status` and lives no longer than that text.
std::optional<std::string_view> statusField(std::string_view status, std::string_view name) {
    for (std::size_t at = 0; at < status.size();) {
        const auto end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        // Moved on before the checks so that `continue` reaches the next line. After a last line
        // without a line break it lies beyond the size, which ends the loop.
        at = end + 1;
        if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ':')
            continue;
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        return line;
    }
    return std::nullopt;
}

std::optional<std::string> readStatusField(const std::string& root, std::int64_t pid,
                                           std::string_view name) {
    const std::string path = root + "/" + std::to_string(pid) + "/status";
    char first[2048];
    std::string more;
    const auto text = readWholeFile(path.c_str(), first, sizeof first, more);
    if (!text) return std::nullopt;
    const auto field = statusField(*text, name);
    if (!field) return std::nullopt;
    return std::string(*field);
}

std::optional<ProcessUsers> readProcessUsers(const std::string& root, std::int32_t pid) {
    // "Uid:\treal\teffective\tsaved\tfilesystem".
    const auto field = readStatusField(root, pid, "Uid");
    if (!field) return std::nullopt;
    const char* p = field->data();
    const char* const end = p + field->size();
    std::uint32_t values[2] = {};
    // Only the first two numbers are read: "1000\t0\t0\t0" gives real 1000 and effective 0.
    // from_chars does not skip blanks itself, and a missing number is an error, so a short line
    // gives none.
    for (auto& value : values) {
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        const auto parsed = std::from_chars(p, end, value);
        if (parsed.ec != std::errc()) return std::nullopt;
        p = parsed.ptr;
    }
    return ProcessUsers{values[0], values[1]};
}

std::optional<std::string> readExecutable(const std::string& root, std::int32_t pid) {
    const std::string path = root + "/" + std::to_string(pid) + "/exe";
    std::vector<char> target(4096);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0) return std::nullopt;
        // readlink cuts a long target without an error and adds no NUL. A length equal to the
        // buffer may therefore be a cut one, and the call is repeated with 8192 bytes after 4096.
        if (static_cast<std::size_t>(length) < target.size()) {
            std::string out(target.data(), static_cast<std::size_t>(length));
            constexpr std::string_view kDeleted = " (deleted)";
            if (out.size() > kDeleted.size() &&
                out.compare(out.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
                out.resize(out.size() - kDeleted.size());
            }
            return out;
        }
        target.resize(target.size() * 2);  // cut off: the target is longer than the buffer
    }
}

std::optional<ProcessStamp> readProcessStamp(const std::string& root) {
    // The word struct is needed because stat is also the name of the function called below.
    struct stat folder {};
    if (::stat(root.c_str(), &folder) != 0) return std::nullopt;
    const std::string path = root + "/loadavg";
    char first[256];
    std::string more;
    const auto text = readWholeFile(path.c_str(), first, sizeof first, more);
    if (!text) return std::nullopt;
    // "0.52 0.58 0.59 3/512 12345": the last field is the last process id given out.
    std::string_view line = *text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    // The trailing line break had to go first, or the last field would be read as "12345\n" and
    // fail the check that the number fills it to its end.
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos) return std::nullopt;
    ProcessStamp stamp;
    stamp.processes = static_cast<std::uint64_t>(folder.st_nlink);
    const char* begin = line.data() + space + 1;
    const char* end = line.data() + line.size();
    const auto parsed = std::from_chars(begin, end, stamp.lastPid);
    if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
    return stamp;
}

// Without a slash the whole path is the name; "/usr/bin/" gives an empty one. The answer is a view
// into `path`.
std::string_view baseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace tw::platform::proc::files
