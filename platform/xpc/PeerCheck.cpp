#include "platform/xpc/PeerCheck.hpp"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/fs/TrustedPath.hpp"
#include "platform/process/SealedStart.hpp"
#include "platform/security/SecurityError.hpp"
#include "platform/security/StaticCode.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tw::platform::xpc {

namespace {

// The process's start time (in clock ticks since boot), field 22 of its stat line.
std::optional<unsigned long long> startTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold spaces; count from after it.
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Fields 3 to 21 come before the start time.
    for (int i = 3; i <= 21; ++i) {
        if (!(rest >> field)) return std::nullopt;
    }
    unsigned long long value = 0;
    if (!(rest >> value)) return std::nullopt;
    return value;
}

// A process that has ended but not yet been reaped keeps its id and start time, not its code.
bool isZombie(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

using Fd = UniqueFd;

int openPeerPidFd(int socketFd, pid_t pid) {
    int fd = -1;
    socklen_t len = sizeof fd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) == 0 && fd >= 0) return fd;
    // Older kernels cannot hand out the peer's descriptor; open one by id at once.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool stillAlive(int pidfd) {
    if (pidfd < 0) return true;  // nothing more to check with
    if (::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0) return true;
    return errno == EPERM;  // alive, only not ours to signal
}

bool connectionOpen(int socketFd) {
    pollfd p{socketFd, POLLRDHUP, 0};
    int n = ::poll(&p, 1, 0);
    return n == 0 || (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0);
}

std::string procPath(pid_t pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

std::optional<std::string> readProcFile(pid_t pid, const char* entry) {
    std::ifstream in(procPath(pid, entry), std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return text;
}

// The executable a process runs now, as the kernel has it: its "exe" entry looked up from
// `folder` (a descriptor of the process's /proc folder, or AT_FDCWD for a whole path).
std::optional<std::pair<dev_t, ino_t>> executableAt(int folder, const std::string& exe) {
    struct stat st {};
    if (::fstatat(folder, exe.c_str(), &st, 0) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

std::optional<std::pair<dev_t, ino_t>> executableOf(pid_t pid) {
    return executableAt(AT_FDCWD, procPath(pid, "exe"));
}

// Whether the process is still non-dumpable: the entries of its folder in /proc then belong to
// root whoever it runs as (which says nothing of a process of root's own). The folder itself
// always shows the process's user, so an entry is asked; looked up afresh through the folder's
// descriptor, it is owned as the process is now, never as it was when first looked at.
bool stillNonDumpable(int procFolder, uid_t uid) {
    struct stat st {};
    return uid == 0 ||
           (procFolder >= 0 && ::fstatat(procFolder, "status", &st, 0) == 0 && st.st_uid == 0);
}

// Through the folder opened at admission, which names that process or none.
std::optional<std::pair<dev_t, ino_t>> executableIn(int procFolder) {
    if (procFolder < 0) return std::nullopt;
    return executableAt(procFolder, "exe");
}

// The sizes of memory and code in the process's status: any mapping of code added or taken
// away, and any memory made executable, changes one of them.
std::string sizesIn(std::string_view status) {
    std::string sizes;
    while (!status.empty()) {
        auto end = status.find('\n');
        std::string_view line = status.substr(0, end);
        status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
        if (line.starts_with("VmSize:") || line.starts_with("VmExe:") ||
            line.starts_with("VmLib:")) {
            sizes.append(line).push_back('\n');
        }
    }
    return sizes;
}

// Why the process's environment disqualifies it: the program loader reads every LD_ variable,
// and some of them add or replace the code the process runs.
std::optional<std::string> loaderVariableIn(pid_t pid) {
    auto environment = readProcFile(pid, "environ");
    if (!environment) return "its environment cannot be read";
    std::istringstream in(*environment);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry.starts_with("LD_")) {
            return "it was started with the loader variable " + entry.substr(0, entry.find('='));
        }
    }
    return std::nullopt;
}

// Why the process's status says it may not be heard: a debugger is attached to it.
std::optional<std::string> tracerIn(std::string_view status) {
    while (!status.empty()) {
        auto end = status.find('\n');
        std::string_view line = status.substr(0, end);
        status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
        if (!line.starts_with("TracerPid:")) continue;
        line.remove_prefix(10);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() < '0' || line.front() > '9')
            return "its status does not say whether it is traced";
        if (line != "0") return "it is being traced by process " + std::string(line);
        return std::nullopt;
    }
    return "its status does not say whether it is traced";
}

// The same through a descriptor of the process's status kept open for it; `sizes` gets the
// sizes of its memory and code (sizesIn).
std::optional<std::string> tracerOfStatusFile(int statusFd, std::string* sizes = nullptr) {
    char text[4096];
    ssize_t n = statusFd >= 0 ? ::pread(statusFd, text, sizeof text, 0) : -1;
    if (n <= 0) return "its status cannot be read";
    const std::string_view status(text, static_cast<std::size_t>(n));
    if (sizes) *sizes = sizesIn(status);
    return tracerIn(status);
}

// One line of the memory map, as far as the checks need it.
struct Mapping {
    bool executable = false;
    CodeMapping code;
    std::string_view path;
};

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
    if (range.empty() || perms.size() < 4 || offset.empty() || inode.empty()) return false;
    m.executable = perms[2] == 'x';
    if (!m.executable) return true;
    bool ok = true;
    m.code.start = hexNumber(range, ok);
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
    for (char c : inode) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    m.code.inode = static_cast<ino_t>(number);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    m.path = line;
    return true;
}

// How a read of the memory map ended.
enum class MapRead { complete, unreadable, malformed, tooMany };

// Calls `each` with every executable mapping of the map read through `fd`, a descriptor kept open
// for it (the map of the process it was opened for, and nobody else's, for as long as that
// process runs), until `each` answers false. The map is read a piece at a time into a buffer of
// its own size, whatever the map's: a process chooses how many mappings it has, and one with
// more than an application has is not read to its end.
template <class F>
MapRead forEachMapping(int fd, F&& each) {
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
            if (newline == nullptr && !(ended && from < kept)) break;
            const std::size_t length =
                newline ? static_cast<std::size_t>(newline - begin) : kept - from;
            from += length + (newline ? 1 : 0);
            if (length == 0) continue;
            if (++lines > PeerPin::kMaxMappings) return MapRead::tooMany;
            Mapping m;
            if (!parseMapping(std::string_view(begin, length), m)) return MapRead::malformed;
            if (m.executable && !each(m)) return MapRead::complete;
        }
        // A line longer than the buffer is no line of a memory map.
        if (from == 0 && kept == kBuffer) return MapRead::malformed;
        std::memmove(buffer.get(), buffer.get() + from, kept - from);
        kept -= from;
    }
    // A process that lives has mapped at least its executable; nothing at all means the map
    // could not be had (the process is gone or runs another program).
    return lines == 0 ? MapRead::unreadable : MapRead::complete;
}

// Whether `m` belongs in a code map: all executable mappings but the page of the kernel's that
// old programs call into (at the top of the address space, in no process's list of mappings),
// which the kernel leaves out of its answers below too.
bool inCodeMap(const Mapping& m) {
    return m.path != "[vsyscall]";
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
            if (errno == ENOENT) break;
            if (errno == ENOTTY || errno == EINVAL) return Asked::notSupported;
            return Asked::failed;
        }
        out.mappings.push_back({q.vmaStart, q.vmaEnd, static_cast<unsigned>(q.vmaFlags & 0x0f),
                                q.vmaOffset, makedev(q.deviceMajor, q.deviceMinor),
                                static_cast<ino_t>(q.inode)});
        if (out.mappings.size() > PeerPin::kMaxMappings) return Asked::failed;
        from = q.vmaEnd;
    }
    // A process that lives has mapped at least its executable.
    return out.mappings.empty() ? Asked::failed : Asked::answered;
}

// The code map of the process whose maps file `mapsFd` is, asked of the kernel where it can
// answer, else read from the map's text. False when it cannot be had.
bool takeCodeMap(int mapsFd, CodeMap& out) {
    // Whether this kernel answers the question, found out once.
    static std::atomic<int> supported{-1};
    if (supported.load() != 0) {
        switch (askCodeMap(mapsFd, out)) {
            case Asked::answered:
                supported = 1;
                return true;
            case Asked::failed:
                return false;
            case Asked::notSupported:
                supported = 0;
                break;
        }
    }
    out.mappings.clear();
    return forEachMapping(mapsFd,
                          [&](const Mapping& m) {
                              if (inCodeMap(m)) out.mappings.push_back(m.code);
                              return out.mappings.size() <= PeerPin::kMaxMappings;
                          }) == MapRead::complete &&
           out.mappings.size() <= PeerPin::kMaxMappings;
}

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
constexpr unsigned long kPageScan = _IOWR('f', 16, PageScan);
constexpr std::uint64_t kPageIsFile = 1u << 2;
constexpr std::uint64_t kPageIsPresent = 1u << 3;
constexpr std::uint64_t kPageIsSwapped = 1u << 4;

// Whether nobody but root can put another entry in the place of one of root's in `folder`, nor
// in the place of a folder above it (sticky folders, where others may add entries but not move
// root's, included).
bool onlyRootChanges(const std::filesystem::path& folder) {
    return openTrustedFolder(folder, TrustPolicy::rootOnly(TrustPolicy::Sticky::allowed))
        .folder.has_value();
}

// Whether `m` is one of the mappings in `code` (sorted by address, as the map lists them).
bool among(const CodeMap& code, const CodeMapping& m) {
    auto it =
        std::lower_bound(code.mappings.begin(), code.mappings.end(), m.start,
                         [](const CodeMapping& a, std::uint64_t start) { return a.start < start; });
    return it != code.mappings.end() && *it == m;
}

std::uint64_t pageSize() {
    static const auto size = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return size;
}
std::uint64_t pageDown(std::uint64_t a) {
    return a & ~(pageSize() - 1);
}
std::uint64_t pageUp(std::uint64_t a) {
    return pageDown(a + pageSize() - 1);
}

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
std::optional<ImageLayout> imageLayoutOf(int fd) {
    Elf64_Ehdr header{};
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
            layout.relroEnd = std::max(layout.relroStart, pageDown(h.p_vaddr + h.p_memsz));
        }
    }
    if (layout.segments.empty()) return std::nullopt;
    return layout;
}

// Where the loader placed the image whose executable mapping `m` is, as the distance between its
// addresses in memory and in its layout; none when `m` is no piece of code the loader would map
// (no executable segment holds that part of the file, or it reaches beyond it).
std::optional<std::uint64_t> placementOf(const ImageLayout& layout, const CodeMapping& m) {
    for (const auto& segment : layout.segments) {
        if (!segment.executable) continue;
        const std::uint64_t first = pageDown(segment.offset);
        if (m.offset < first || m.offset >= segment.offset + segment.fileSize) continue;
        const std::uint64_t at = pageDown(segment.address) + (m.offset - first);
        if (m.end - m.start > pageUp(segment.address + segment.memorySize) - at)
            return std::nullopt;
        return m.start - at;
    }
    return std::nullopt;
}

// Why the process `pid`, running the executable `exe`, was not started sealed (none when it
// was): the kernel's record of its start must say so (unsealedStartIn), its memory must be
// closed to the other processes of its user, and its executable must be root's, in folders only
// root can change, so that no user could have made it or put it there.
std::optional<std::string> unsealedProcess(pid_t pid, const struct stat& exe) {
    auto auxv = readProcFile(pid, "auxv");
    if (!auxv) return "the kernel's record of its start cannot be read";
    if (auto why = unsealedStartIn(*auxv)) return why;
    // The entries of a process that may not be dumped belong to root (all but its folder, which
    // shows its user whatever it is).
    struct stat entry {};
    if (::stat(procPath(pid, "status").c_str(), &entry) != 0)
        return "its process cannot be looked at";
    if (entry.st_uid != 0)
        return "its memory is open to the other processes of its user (it can be dumped)";
    if (exe.st_uid != 0)
        return "its executable belongs to user " + std::to_string(exe.st_uid) + ", not to root";
    if ((exe.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "its executable can be changed by users other than root";
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink(procPath(pid, "exe"), ec);
    if (ec || !path.is_absolute()) return "its executable has no path";
    TrustedWalk walk =
        openTrustedFolder(path.parent_path(), TrustPolicy::rootOnly(TrustPolicy::Sticky::allowed));
    if (walk.refusal) {
        return "its executable " + path.string() + " lies where others than root can change it (" +
               walk.refusal->sentence(TrustPolicy::rootOnly(TrustPolicy::Sticky::allowed)) + ")";
    }
    struct stat there {};
    if (!walk.folder ||
        ::fstatat(walk.folder->fd.get(), path.filename().c_str(), &there, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        there.st_dev != exe.st_dev || there.st_ino != exe.st_ino) {
        return "its executable is no longer at " + path.string();
    }
    return std::nullopt;
}

// The layouts of the files last read, by their identity: every admission of a client reads the
// same hundred libraries, and a client that knocks again and again should not cost their reads.
struct KnownLayouts {
    static constexpr std::size_t kRemembered = 1024;
    std::mutex mutex;
    std::map<std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>, ImageLayout> byFile;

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
std::optional<ImageLayout> knownLayout(const struct stat& st) {
    auto& known = knownLayouts();
    std::lock_guard lock(known.mutex);
    auto it = known.byFile.find(KnownLayouts::keyOf(st));
    if (it == known.byFile.end()) return std::nullopt;
    return it->second;
}
void rememberLayout(const struct stat& st, const ImageLayout& layout) {
    auto& known = knownLayouts();
    std::lock_guard lock(known.mutex);
    if (known.byFile.size() >= KnownLayouts::kRemembered) known.byFile.clear();
    known.byFile.emplace(KnownLayouts::keyOf(st), layout);
}

}  // namespace

struct PlacedImages {
    struct Image {
        ImageLayout layout;
        std::string name;
        std::uint64_t placement = 0;
        // The relocated read-only pages the process had written when it was placed here (the
        // loader's relocations), once looked at.
        std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> relocated;
    };
    std::map<std::pair<dev_t, ino_t>, Image> images;
};

namespace {

// Library validation: every executable mapping of the process is its own executable or a file
// that only root can have written, in folders that only root can change, and every mapping of
// such a file lies where its loader put that file: at one placement for the whole file, and
// only its code where code belongs (a page of a library mapped over another's code, or over
// another place of its own, is refused). The map is read once, into `out`, from the descriptor
// `mapsFd`; only the mappings not in `judged` are judged for their files (all when it is
// absent): the others passed already, and a mapping that stays what it was (the same place,
// rights and file) cannot come to hold another file. `images` learns the layout of every file
// mapped and keeps those of the files mapped now.
std::optional<std::string> judgeCode(int mapsFd, pid_t pid, dev_t exeDevice, ino_t exeInode,
                                     const CodeMap* judged, CodeMap& out, PlacedImages& images) {
    out.mappings.clear();
    std::optional<std::string> why;
    std::map<std::pair<dev_t, ino_t>, std::uint64_t> placements;
    const MapRead read = forEachMapping(mapsFd, [&](const Mapping& m) {
        if (inCodeMap(m)) out.mappings.push_back(m.code);
        const bool known = judged && among(*judged, m.code);
        if (m.code.inode == 0) {
            if (known || m.path == "[vdso]" || m.path == "[vsyscall]") return true;
            why = "it runs code from memory that no file backs";
            return false;
        }
        const bool own = m.code.device == exeDevice && m.code.inode == exeInode;
        std::string path(own ? procPath(pid, "exe") : std::string(m.path));
        const auto key = std::make_pair(m.code.device, m.code.inode);
        auto image = images.images.find(key);
        struct stat st {};
        bool statted = false;
        if (!known && !own) {
            statted = true;
            if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 ||
                st.st_dev != m.code.device || st.st_ino != m.code.inode) {
                why = "it runs code from " +
                      (path.empty() ? std::string("a file without a name") : path) +
                      ", which is no longer there";
                return false;
            }
            if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
                !onlyRootChanges(std::filesystem::path(path).parent_path())) {
                why = "it runs code from " + path +
                      ", which is not a system library only root can change";
                return false;
            }
        }
        const std::string shown = own ? std::string("its own executable") : path;
        if (image == images.images.end()) {
            std::optional<ImageLayout> layout;
            if (statted) layout = knownLayout(st);
            if (!layout) {
                Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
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
    if (why) return why;
    for (auto it = images.images.begin(); it != images.images.end();) {
        auto placed = placements.find(it->first);
        if (placed == placements.end()) {
            it = images.images.erase(it);
            continue;
        }
        if (it->second.placement != placed->second) it->second.relocated.reset();
        it->second.placement = placed->second;
        ++it;
    }
    return std::nullopt;
}

// The runs of pages in [start, end) that hold memory the process wrote itself: pages of its own
// (no file's page, present or swapped out). Asked of the kernel where it can answer, which walks
// the range without copying anything out; else read from the pagemap's entries (present bit 63,
// swapped bit 62, a file's page bit 61). None when the pages cannot be read.
std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> writtenPages(
    int pagemapFd, std::uint64_t start, std::uint64_t end) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    auto add = [&](std::uint64_t from, std::uint64_t to) {
        if (!runs.empty() && runs.back().second == from) {
            runs.back().second = to;
        } else {
            runs.emplace_back(from, to);
        }
    };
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
            scan.categoryMask = kPageIsFile;
            scan.categoryAnyOf = kPageIsPresent | kPageIsSwapped;
            scan.returnMask = kPageIsFile;
            int n = ::ioctl(pagemapFd, kPageScan, &scan);
            if (n < 0) {
                if (errno != ENOTTY && errno != EINVAL) return std::nullopt;
                supported = 0;
                runs.clear();
                break;
            }
            supported = 1;
            for (int i = 0; i < n; ++i) add(found[i].start, found[i].end);
            if (scan.walkEnd <= from) break;
            from = scan.walkEnd;
        }
        if (supported.load() == 1) return runs;
    }
    std::uint64_t entries[512];
    const std::uint64_t size = pageSize();
    for (std::uint64_t page = start / size, last = end / size; page < last;) {
        const std::uint64_t count = std::min<std::uint64_t>(512, last - page);
        ssize_t n = ::pread(pagemapFd, entries, count * sizeof entries[0],
                            static_cast<off_t>(page * sizeof entries[0]));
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

// Why the code or read-only data of the process is not what its files hold: it wrote to a
// mapping of its executable or of a library (a private copy of a page, made writable and then
// read-only again, or written through its own memory file), which no new line of the map need
// show. Every image in `images` is looked at page by page: its code and read-only pieces must
// hold only the file's pages, and of its relocated read-only data only the pages the loader wrote
// may hold the process's own (those found at its first look are taken to be the loader's).
std::optional<std::string> writtenCodeIn(int pagemapFd, PlacedImages& images) {
    for (auto& [key, image] : images.images) {
        const auto& layout = image.layout;
        const std::uint64_t at = image.placement;
        for (const auto& segment : layout.segments) {
            if (segment.writable) continue;
            auto written = writtenPages(pagemapFd, at + pageDown(segment.address),
                                        at + pageUp(segment.address + segment.memorySize));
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
        if (!image.relocated) {
            image.relocated = std::move(*relocated);
            continue;
        }
        for (const auto& run : *relocated) {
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

// Whether the process was started sealed: its exec was a secure one (the kernel's own copy of
// the exec's auxiliary vector says so), which made it non-dumpable from its first instruction,
// and it still is (its files in /proc then belong to root).
bool startedSealed(pid_t pid, uid_t uid, int procFolder) {
    auto vector = readProcFile(pid, "auxv");
    return vector && !unsealedStartIn(*vector) && stillNonDumpable(procFolder, uid);
}

// Everything about the process, its code's signature aside, that decides whether it may be
// heard at admission. Each later message is judged by the pin's own checks. The environment is
// judged only for a process that was not started sealed: a sealed one's loader ignored it, and
// the process could have rewritten what /proc shows of it anyway.
// `sizes` gets the sizes of memory and code the process had before its map was read.
std::optional<std::string> distrustOf(pid_t pid, bool judgeEnvironment, dev_t exeDevice,
                                      ino_t exeInode, int mapsFd, CodeMap& code,
                                      PlacedImages& images, int statusFd, int pagemapFd,
                                      std::string& sizes) {
    if (judgeEnvironment) {
        if (auto why = loaderVariableIn(pid)) return why;
    }
    if (auto why = tracerOfStatusFile(statusFd, &sizes)) return why;
    if (auto why = judgeCode(mapsFd, pid, exeDevice, exeInode, nullptr, code, images)) return why;
    return writtenCodeIn(pagemapFd, images);
}

}  // namespace

std::optional<std::string> unsealedStartIn(std::string_view auxv) {
    const auto record = process::startRecordIn(auxv);
    if (!record) return "the kernel's record of its start cannot be read";
    return process::unsealedStart(*record);
}

std::optional<PeerCredentials> peerCredentials(int socketFd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

void passCredentials(int socketFd) {
    int on = 1;
    ::setsockopt(socketFd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}

PeerPin::PeerPin(PeerCredentials peer, int pidfd, dev_t executableDevice, ino_t executableInode,
                 int folder, int maps, int status, int pagemap, CodeMap checked,
                 std::unique_ptr<PlacedImages> images, bool sealed, std::string sizes)
    : peer_(peer),
      pidfd_(pidfd),
      device_(executableDevice),
      inode_(executableInode),
      folder_(folder),
      maps_(maps),
      status_(status),
      pagemap_(pagemap),
      checked_(std::move(checked)),
      images_(std::move(images)),
      sealed_(sealed),
      sizes_(std::move(sizes)) {}

PeerPin::~PeerPin() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (folder_ >= 0) ::close(folder_);
    if (maps_ >= 0) ::close(maps_);
    if (status_ >= 0) ::close(status_);
    if (pagemap_ >= 0) ::close(pagemap_);
}

std::optional<std::string> PeerPin::strangerIn(const std::optional<PeerCredentials>& sender) const {
    // Said only when something is wrong: a message that passes builds no sentence.
    auto admitted = [&] { return "the admitted process " + std::to_string(peer_.pid); };
    if (!sender) return "a message that does not name its sender";
    if (sender->pid != peer_.pid) {
        return "a message from process " + std::to_string(sender->pid) + ", not from " + admitted();
    }
    if (sender->uid != peer_.uid) {
        return "a message from user " + std::to_string(sender->uid) +
               ", not from the admitted user " + std::to_string(peer_.uid);
    }
    // While the admitted process lives its id cannot name another one.
    if (pidfd_ < 0 || !stillAlive(pidfd_)) return "a message after " + admitted() + " ended";
    // Through the folder opened at admission: it names the admitted process or none.
    auto executable = executableIn(folder_);
    if (!executable || executable->first != device_ || executable->second != inode_) {
        return "a message after " + admitted() + " started another program";
    }
    return std::nullopt;
}

std::optional<std::string> PeerPin::changedCodeIn() const {
    auto admittedProcess = [&] { return "the admitted process " + std::to_string(peer_.pid); };
    std::lock_guard lock(codeMutex_);
    // Everything is looked at after the message arrived: a debugger attached or code mapped
    // or written before the process wrote the message is seen.
    std::string sizes;
    if (auto why = tracerOfStatusFile(status_, sealed_ ? &sizes : nullptr))
        return "a message while " + admittedProcess() + " cannot be trusted: " + *why;
    if (sealed_) {
        if (!stillNonDumpable(folder_, peer_.uid))
            return "a message after " + admittedProcess() + " made its memory open to its user";
        if (sizes == sizes_) return std::nullopt;
    }
    const std::string admitted = admittedProcess();
    ++wholeLooks_;
    CodeMap now;
    if (!takeCodeMap(maps_, now))
        return "a message after the memory map of " + admitted + " could no longer be read";
    if (now != checked_) {
        ++rechecks_;
        // What is judged, and remembered as judged, is the map as it reads now: a mapping that
        // came and went meanwhile is in neither.
        CodeMap read;
        if (auto why = judgeCode(maps_, peer_.pid, device_, inode_, &checked_, read, *images_)) {
            return "a message after " + admitted + " changed the code it runs, and " + *why;
        }
        now = std::move(read);
    }
    // A mapping that stays where it was with the same rights may still have been written: made
    // writable, written and made read-only again between two messages, or written through the
    // process's own memory file. Its pages tell.
    if (auto why = writtenCodeIn(pagemap_, *images_)) {
        return "a message after " + admitted + " changed the code it runs, and " + *why;
    }
    checked_ = std::move(now);
    sizes_ = std::move(sizes);
    return std::nullopt;
}

std::uint64_t PeerPin::rechecks() const {
    std::lock_guard lock(codeMutex_);
    return rechecks_;
}

std::uint64_t PeerPin::wholeLooks() const {
    std::lock_guard lock(codeMutex_);
    return wholeLooks_;
}

namespace {

// The first letter of a sentence made lower case, for a sentence quoted within another.
std::string quoted(std::string sentence) {
    if (!sentence.empty() && sentence[0] >= 'A' && sentence[0] <= 'Z') sentence[0] += 'a' - 'A';
    return sentence;
}

// checkPeerCode, with the signature checked only when there is a requirement.
PeerVerdict checkPeer(int socketFd, const PeerCredentials& peer,
                      const security::Requirement* requirement, const PeerCheckLimits& limits,
                      CodeVerdicts* verdicts) {
    using Kind = PeerVerdict::Kind;
    Fd pidfd{openPeerPidFd(socketFd, peer.pid)};
    const std::string who = "the process " + std::to_string(peer.pid);
    auto before = startTime(peer.pid);
    if (!before || isZombie(peer.pid)) return {Kind::gone, who + " has ended", nullptr, {}};
    // The very file the process runs, even when its path now names another file or nothing.
    Fd exe{::open(procPath(peer.pid, "exe").c_str(), O_RDONLY | O_CLOEXEC)};
    const int exeError = exe.get() < 0 ? errno : 0;
    struct stat exeStat {};
    bool exeOpen = exe.get() >= 0 && ::fstat(exe.get(), &exeStat) == 0;
    // Opened now, while the start time read above still names this process, and kept open for
    // the later checks: they read this process's map, status and pages, whatever its id comes
    // to mean.
    Fd folder{::open(procPath(peer.pid, "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    Fd maps{::open(procPath(peer.pid, "maps").c_str(), O_RDONLY | O_CLOEXEC)};
    Fd status{::open(procPath(peer.pid, "status").c_str(), O_RDONLY | O_CLOEXEC)};
    Fd pagemap{::open(procPath(peer.pid, "pagemap").c_str(), O_RDONLY | O_CLOEXEC)};
    auto livesOn = [&] {
        auto after = startTime(peer.pid);
        auto executable = executableOf(peer.pid);
        return after && *after == *before && !isZombie(peer.pid) && stillAlive(pidfd.get()) &&
               connectionOpen(socketFd) && executable &&
               *executable == std::make_pair(exeStat.st_dev, exeStat.st_ino);
    };
    auto refuse = [&](const std::string& reason, const std::string& toldPeer) -> PeerVerdict {
        if (!livesOn()) return {Kind::gone, who + " ended while it was being checked", nullptr, {}};
        return {Kind::refused, reason, nullptr, toldPeer};
    };
    if (!exeOpen) {
        // The process lives (its start time was read) but is not ours to look into: that is an
        // answer about it, and asking again would give the same one.
        if ((exeError == EACCES || exeError == EPERM) && !isZombie(peer.pid)) {
            return {Kind::refused,
                    "This program may not look at the code of " + who + ", which runs as user " +
                        std::to_string(peer.uid),
                    nullptr,
                    {}};
        }
        return refuse("Couldn't read the code of " + who, "its code could not be read");
    }
    const ExecutableIdentity identity = ExecutableIdentity::of(exeStat);
    const bool remembers = verdicts != nullptr && requirement != nullptr;
    std::optional<CodeVerdicts::Verdict> known;
    if (remembers) known = verdicts->find(peer.uid, identity, requirement->text());
    // An executable known to fail is refused at once: a client that keeps knocking with it
    // costs no more than this.
    if (known && known->refusal) {
        return refuse(
            *known->refusal,
            "its code does not satisfy the service's code requirement: " + quoted(*known->refusal));
    }
    // The code map the later messages are compared with: the one judged here.
    CodeMap checked;
    auto images = std::make_unique<PlacedImages>();
    if (!maps.valid()) {
        return refuse("The code of " + who + " cannot be trusted: its memory map cannot be read",
                      "its memory map cannot be read");
    }
    if (status.get() < 0) {
        return refuse("The code of " + who + " cannot be trusted: its status cannot be read",
                      "its status cannot be read");
    }
    if (pagemap.get() < 0) {
        return refuse("The code of " + who + " cannot be trusted: its pages cannot be read",
                      "its pages cannot be read");
    }
    if (!folder.valid()) {
        return refuse("The code of " + who + " cannot be trusted: its process cannot be looked at",
                      "its process cannot be looked at");
    }
    // A client of another user than this service's must have been started sealed: only then has
    // nothing of its user's run in it, nor can anything of its user reach into it.
    const bool sealedRequired = peer.uid != ::geteuid();
    if (sealedRequired) {
        if (auto why = unsealedProcess(peer.pid, exeStat)) {
            return refuse(
                "The process " + std::to_string(peer.pid) + " was not started sealed: " + *why,
                "this program was not started sealed: " + *why);
        }
    }
    std::string sizes;
    if (auto why = distrustOf(peer.pid, !sealedRequired, exeStat.st_dev, exeStat.st_ino, maps.get(),
                              checked, *images, status.get(), pagemap.get(), sizes)) {
        return refuse("The code of " + who + " cannot be trusted: " + *why, *why);
    }
    // One hash of a user's code at a time: a client that finds another of its user's being
    // hashed waits for it, and finds its verdict there when it was the same executable.
    std::optional<CodeVerdicts::HashTurn> turn;
    if (requirement && !known && remembers) {
        if (auto taken = verdicts->hashTurn(peer.uid, limits.deadline))
            turn.emplace(std::move(*taken));
        if (!turn) {
            return refuse("Checking the code of " + who +
                              " waited too long for another check of its user's code",
                          "the service is busy checking other code of its user");
        }
        known = verdicts->find(peer.uid, identity, requirement->text());
        if (known && known->refusal) {
            return refuse(*known->refusal,
                          "its code does not satisfy the service's code requirement: " +
                              quoted(*known->refusal));
        }
    }
    if (requirement && !known) {
        std::error_code ec;
        std::filesystem::path shownAs =
            std::filesystem::read_symlink(procPath(peer.pid, "exe"), ec);
        if (ec) shownAs = procPath(peer.pid, "exe");
        std::optional<CodeVerdicts::Verdict> verdict;
        std::optional<security::StaticCode> code;
        security::ReadLimits read{limits.maxExecutableSize, limits.deadline, {}};
        if (turn) {
            // Only code whose trailer could satisfy the requirement is hashed, and only within
            // its user's share.
            read.beforeHashing = [&](const security::SignedFile& claimed) {
                if (!turn->spend(claimed.codeSize, std::chrono::steady_clock::now())) {
                    throw security::SecurityError(
                        security::SecurityError::Kind::unreadable,
                        "The code of user " + std::to_string(peer.uid) +
                            " hashed in the last minute leaves no room for the " +
                            std::to_string(claimed.codeSize) + " bytes at " + shownAs.string());
                }
            };
        }
        try {
            code.emplace(security::StaticCode::createWithFileThatCouldSatisfy(
                exe.get(), shownAs, read, security::flags::strictValidate, *requirement));
        } catch (const security::SecurityError& e) {
            // That it could not be read (in time, or at all) says nothing lasting of the code.
            if (e.kind() != security::SecurityError::Kind::unreadable) {
                verdict = CodeVerdicts::Verdict{e.what()};
            } else {
                return refuse(e.what(), "its code could not be read: " + quoted(e.what()));
            }
        }
        if (!verdict) {
            try {
                code->checkValidity(security::flags::strictValidate, *requirement);
                verdict = CodeVerdicts::Verdict{};
            } catch (const security::SecurityError& e) {
                verdict = CodeVerdicts::Verdict{e.what()};
            }
        }
        // Remembered only when the file was the same from before the read to after it, and
        // whether or not the process is still there: the verdict is on the file, and a client
        // that leaves before its check ends and knocks again must not cost a read each time.
        struct stat after {};
        if (remembers && ::fstat(exe.get(), &after) == 0 &&
            ExecutableIdentity::of(after) == identity)
            verdicts->remember(peer.uid, identity, requirement->text(), *verdict);
        turn.reset();
        if (!livesOn()) return {Kind::gone, who + " ended while it was being checked", nullptr, {}};
        if (verdict->refusal) {
            const std::string told = "its code does not satisfy the service's code requirement: " +
                                     quoted(*verdict->refusal);
            return {Kind::refused, *verdict->refusal, nullptr, told};
        }
    } else if (!livesOn()) {
        return {Kind::gone, who + " ended while it was being checked", nullptr, {}};
    }
    const bool sealed = startedSealed(peer.pid, peer.uid, folder.get());
    return {Kind::satisfied,
            "",
            std::make_shared<const PeerPin>(peer, pidfd.release(), exeStat.st_dev, exeStat.st_ino,
                                            folder.release(), maps.release(), status.release(),
                                            pagemap.release(), std::move(checked),
                                            std::move(images), sealed, std::move(sizes)),
            {}};
}

}  // namespace

PeerVerdict checkPeerCode(int socketFd, const PeerCredentials& peer,
                          const security::Requirement& requirement, const PeerCheckLimits& limits,
                          CodeVerdicts* verdicts) {
    return checkPeer(socketFd, peer, &requirement, limits, verdicts);
}

PeerVerdict checkPeerProcess(int socketFd, const PeerCredentials& peer) {
    return checkPeer(socketFd, peer, nullptr, {}, nullptr);
}

}  // namespace tw::platform::xpc
