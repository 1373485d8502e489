#include "platform/xpc/PeerCheck.hpp"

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
#include <sstream>
#include <string_view>
#include <utility>

#include "platform/fs/TrustedPath.hpp"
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

// The executable the process runs now, as the kernel has it.
std::optional<std::pair<dev_t, ino_t>> executableOf(pid_t pid) {
    struct stat st {};
    if (::stat(procPath(pid, "exe").c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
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

// The same through a descriptor of the process's status kept open for it.
std::optional<std::string> tracerOfStatusFile(int statusFd) {
    char text[4096];
    ssize_t n = statusFd >= 0 ? ::pread(statusFd, text, sizeof text, 0) : -1;
    if (n <= 0) return "its status cannot be read";
    return tracerIn(std::string_view(text, static_cast<std::size_t>(n)));
}

// Reads the whole memory map through a descriptor kept open for it: the map of the process it was
// opened for, and nobody else's, for as long as that process runs.
bool readMaps(int fd, std::string& text) {
    text.clear();
    if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) return false;
    std::size_t used = 0;
    for (;;) {
        if (text.size() - used < 16384) text.resize(used + 65536);
        ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            text.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    // A process that lives has mapped at least its executable; nothing at all means the map
    // could not be had (the process is gone or runs another program).
    return used != 0;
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

// Calls `each` with every line of the map; false when a line is not a mapping.
template <class F>
bool forEachMapping(std::string_view maps, F&& each) {
    while (!maps.empty()) {
        auto end = maps.find('\n');
        std::string_view line = maps.substr(0, end);
        maps.remove_prefix(end == std::string_view::npos ? maps.size() : end + 1);
        if (line.empty()) continue;
        Mapping m;
        if (!parseMapping(line, m)) return false;
        if (m.executable && !each(m)) return true;
    }
    return true;
}

// The code map of the map's text `maps`; false when a line is not a mapping. The page of the
// kernel's that old programs call into (at the top of the address space, in no process's list of
// mappings) is left out, as the kernel leaves it out of its answers below.
bool codeMapIn(std::string_view maps, CodeMap& out) {
    out.mappings.clear();
    return forEachMapping(maps, [&](const Mapping& m) {
        if (m.path != "[vsyscall]") out.mappings.push_back(m.code);
        return true;
    });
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
        from = q.vmaEnd;
    }
    // A process that lives has mapped at least its executable.
    return out.mappings.empty() ? Asked::failed : Asked::answered;
}

// The code map of the process whose maps file `mapsFd` is, asked of the kernel where it can
// answer, else read from the map's text (into `text`). False when it cannot be had.
bool takeCodeMap(int mapsFd, std::string& text, CodeMap& out) {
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
    return readMaps(mapsFd, text) && codeMapIn(text, out);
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

// Whether one of the pages in [start, end) holds memory the process wrote itself: a page of its
// own (no file's page, present or swapped out) in a mapping of a file. Asked of the kernel where
// it can answer, which walks the range without copying anything out; else read from the
// pagemap's entries (present bit 63, swapped bit 62, a file's page bit 61).
std::optional<bool> hasWrittenPage(int pagemapFd, std::uint64_t start, std::uint64_t end) {
    static std::atomic<int> supported{-1};
    if (supported.load() != 0) {
        PageRegion found{};
        PageScan scan{};
        scan.size = sizeof scan;
        scan.start = start;
        scan.end = end;
        scan.vec = reinterpret_cast<std::uintptr_t>(&found);
        scan.vecLength = 1;
        scan.maxPages = 1;
        // Not a file's page, and present or swapped out.
        scan.categoryInverted = kPageIsFile;
        scan.categoryMask = kPageIsFile;
        scan.categoryAnyOf = kPageIsPresent | kPageIsSwapped;
        scan.returnMask = kPageIsPresent | kPageIsSwapped;
        int n = ::ioctl(pagemapFd, kPageScan, &scan);
        if (n >= 0) {
            supported = 1;
            return n > 0;
        }
        if (errno != ENOTTY && errno != EINVAL) return std::nullopt;
        supported = 0;
    }
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::uint64_t entries[512];
    for (std::uint64_t page = start / pageSize, last = end / pageSize; page < last;) {
        const std::uint64_t count = std::min<std::uint64_t>(512, last - page);
        ssize_t n = ::pread(pagemapFd, entries, count * sizeof entries[0],
                            static_cast<off_t>(page * sizeof entries[0]));
        if (n <= 0 || n % static_cast<ssize_t>(sizeof entries[0]) != 0) return std::nullopt;
        const auto got = static_cast<std::uint64_t>(n) / sizeof entries[0];
        for (std::uint64_t i = 0; i < got; ++i) {
            const std::uint64_t e = entries[i];
            if ((e & (3ull << 62)) != 0 && (e & (1ull << 61)) == 0) return true;
        }
        page += got;
    }
    return false;
}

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

// Library validation: every executable mapping of the process is its own executable or a file
// that only root can have written, in folders that only root can change. Only the mappings not
// in `judged` are looked at (all when it is absent): the others passed already, and a mapping
// that stays what it was (the same place, rights and file) cannot come to hold another file.
std::optional<std::string> foreignCodeIn(std::string_view maps, dev_t exeDevice, ino_t exeInode,
                                         const CodeMap* judged = nullptr) {
    std::optional<std::string> why;
    bool wellFormed = forEachMapping(maps, [&](const Mapping& m) {
        if (judged && among(*judged, m.code)) return true;
        if (m.code.inode == 0) {
            if (m.path == "[vdso]" || m.path == "[vsyscall]") return true;
            why = "it runs code from memory that no file backs";
            return false;
        }
        if (m.code.device == exeDevice && m.code.inode == exeInode) return true;
        std::string path(m.path);
        struct stat st {};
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
        return true;
    });
    if (!wellFormed) return "its memory map cannot be read";
    return why;
}

// Why the process's code is not what its files hold: it wrote to a mapping of its executable or
// of a library (a private copy of a page, made writable and executable again, or written
// through its own memory file), which no new line of the map need show. Every file-backed
// executable mapping in `code` is looked at, page by page; `text()` gives the map's text (or
// null) to name the file with.
template <class Text>
std::optional<std::string> writtenCodeIn(int pagemapFd, const CodeMap& code, Text&& text) {
    for (const auto& m : code.mappings) {
        if (m.inode == 0) continue;  // judged by foreignCodeIn: only the kernel's own pages pass
        auto written = hasWrittenPage(pagemapFd, m.start, m.end);
        if (!written) return "its pages cannot be read";
        if (!*written) continue;
        std::string name = "a file";
        if (const std::string* maps = text()) {
            forEachMapping(*maps, [&](const Mapping& line) {
                if (line.code.start != m.start) return true;
                if (!line.path.empty()) name = std::string(line.path);
                return false;
            });
        }
        return "it runs code from " + name + " that it changed in its own memory";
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

// Everything about the process, its code's signature aside, that decides whether it may be
// heard at admission. Each later message is judged by the pin's own checks. The environment is
// judged only for a process that was not started sealed: a sealed one's loader ignored it, and
// the process could have rewritten what /proc shows of it anyway.
std::optional<std::string> distrustOf(pid_t pid, bool judgeEnvironment, dev_t exeDevice,
                                      ino_t exeInode, const std::string& maps, const CodeMap& code,
                                      int statusFd, int pagemapFd) {
    if (judgeEnvironment) {
        if (auto why = loaderVariableIn(pid)) return why;
    }
    if (auto why = tracerOfStatusFile(statusFd)) return why;
    if (auto why = foreignCodeIn(maps, exeDevice, exeInode)) return why;
    return writtenCodeIn(pagemapFd, code, [&] { return &maps; });
}

}  // namespace

std::optional<std::string> unsealedStartIn(std::string_view auxv) {
    // Pairs of machine words, a type and its value, ended by a type of 0.
    constexpr unsigned long kEnd = 0, kGid = 13, kEffectiveGid = 14, kSecure = 23;
    std::optional<unsigned long> secure, gid, egid;
    bool ended = false;
    for (std::size_t at = 0; at + 2 * sizeof(unsigned long) <= auxv.size();
         at += 2 * sizeof(unsigned long)) {
        unsigned long entry[2];
        std::memcpy(entry, auxv.data() + at, sizeof entry);
        if (entry[0] == kEnd) {
            ended = true;
            break;
        }
        if (entry[0] == kSecure) secure = entry[1];
        if (entry[0] == kGid) gid = entry[1];
        if (entry[0] == kEffectiveGid) egid = entry[1];
    }
    if (!ended || !secure || !gid || !egid)
        return "the kernel's record of its start cannot be read";
    if (*secure == 0) {
        return "the kernel did not start it in secure-execution mode (its executable grants no "
               "group, or it was started with no new privileges allowed)";
    }
    // A tracer keeps the kernel from granting the executable's group, though the start is still
    // marked secure: only a start that was given the group was one nobody could look into.
    if (*gid == *egid) {
        return "the kernel did not grant its executable's group as it started (it was traced as "
               "it started)";
    }
    return std::nullopt;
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
                 int maps, int status, int pagemap, CodeMap checked)
    : peer_(peer),
      pidfd_(pidfd),
      device_(executableDevice),
      inode_(executableInode),
      maps_(maps),
      status_(status),
      pagemap_(pagemap),
      checked_(std::move(checked)) {}

PeerPin::~PeerPin() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (maps_ >= 0) ::close(maps_);
    if (status_ >= 0) ::close(status_);
    if (pagemap_ >= 0) ::close(pagemap_);
}

std::optional<std::string> PeerPin::strangerIn(const std::optional<PeerCredentials>& sender) const {
    const std::string admitted = "the admitted process " + std::to_string(peer_.pid);
    if (!sender) return "a message that does not name its sender";
    if (sender->pid != peer_.pid) {
        return "a message from process " + std::to_string(sender->pid) + ", not from " + admitted;
    }
    if (sender->uid != peer_.uid) {
        return "a message from user " + std::to_string(sender->uid) +
               ", not from the admitted user " + std::to_string(peer_.uid);
    }
    // While the admitted process lives its id cannot name another one.
    if (pidfd_ < 0 || !stillAlive(pidfd_)) return "a message after " + admitted + " ended";
    auto executable = executableOf(peer_.pid);
    if (!executable || executable->first != device_ || executable->second != inode_) {
        return "a message after " + admitted + " started another program";
    }
    return std::nullopt;
}

std::optional<std::string> PeerPin::changedCodeIn() const {
    const std::string admitted = "the admitted process " + std::to_string(peer_.pid);
    std::lock_guard lock(codeMutex_);
    // Everything is looked at after the message arrived: a debugger attached or code mapped
    // or written before the process wrote the message is seen.
    if (auto why = tracerOfStatusFile(status_))
        return "a message while " + admitted + " cannot be trusted: " + *why;
    CodeMap now;
    if (!takeCodeMap(maps_, mapsText_, now))
        return "a message after the memory map of " + admitted + " could no longer be read";
    // The map's text is read only when it has to name a file: for mappings that are new since
    // the last check (a library loaded, memory made executable, a mapping made writable and
    // executable again, which shows as another range or other rights), and for a written page.
    bool haveText = false;
    auto text = [&]() -> const std::string* {
        if (!haveText && !readMaps(maps_, mapsText_)) return nullptr;
        haveText = true;
        return &mapsText_;
    };
    if (now != checked_) {
        ++rechecks_;
        // What is judged, and remembered as judged, is the map as its text reads now: a mapping
        // that came and went meanwhile is in neither.
        const std::string* maps = text();
        if (!maps || !codeMapIn(*maps, now))
            return "a message after the memory map of " + admitted + " could no longer be read";
        if (auto why = foreignCodeIn(*maps, device_, inode_, &checked_)) {
            return "a message after " + admitted + " changed the code it runs, and " + *why;
        }
    }
    // A mapping that stays where it was with the same rights may still have been written: made
    // writable, written and made executable again between two messages, or written through the
    // process's own memory file. Its pages tell, every time.
    if (auto why = writtenCodeIn(pagemap_, now, text)) {
        return "a message after " + admitted + " changed the code it runs, and " + *why;
    }
    checked_ = std::move(now);
    return std::nullopt;
}

std::uint64_t PeerPin::rechecks() const {
    std::lock_guard lock(codeMutex_);
    return rechecks_;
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
    if (remembers) known = verdicts->find(identity, requirement->text());
    // An executable known to fail is refused at once: a client that keeps knocking with it
    // costs no more than this.
    if (known && known->refusal) {
        return refuse(
            *known->refusal,
            "its code does not satisfy the service's code requirement: " + quoted(*known->refusal));
    }
    // The code map the later messages are compared with: the one judged here.
    std::string mapsText;
    CodeMap checked;
    if (!readMaps(maps.get(), mapsText) || !codeMapIn(mapsText, checked)) {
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
    if (auto why = distrustOf(peer.pid, !sealedRequired, exeStat.st_dev, exeStat.st_ino, mapsText,
                              checked, status.get(), pagemap.get())) {
        return refuse("The code of " + who + " cannot be trusted: " + *why, *why);
    }
    if (requirement && !known) {
        std::error_code ec;
        std::filesystem::path shownAs =
            std::filesystem::read_symlink(procPath(peer.pid, "exe"), ec);
        if (ec) shownAs = procPath(peer.pid, "exe");
        std::optional<CodeVerdicts::Verdict> verdict;
        std::optional<security::StaticCode> code;
        try {
            code.emplace(security::StaticCode::createWithFile(
                exe.get(), shownAs, {limits.maxExecutableSize, limits.deadline}));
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
            verdicts->remember(identity, requirement->text(), *verdict);
        if (!livesOn()) return {Kind::gone, who + " ended while it was being checked", nullptr, {}};
        if (verdict->refusal) {
            const std::string told = "its code does not satisfy the service's code requirement: " +
                                     quoted(*verdict->refusal);
            return {Kind::refused, *verdict->refusal, nullptr, told};
        }
    } else if (!livesOn()) {
        return {Kind::gone, who + " ended while it was being checked", nullptr, {}};
    }
    return {Kind::satisfied,
            "",
            std::make_shared<const PeerPin>(peer, pidfd.release(), exeStat.st_dev, exeStat.st_ino,
                                            maps.release(), status.release(), pagemap.release(),
                                            std::move(checked)),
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
