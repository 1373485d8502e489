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

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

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

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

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

std::optional<std::string> tracerOf(pid_t pid) {
    auto status = readProcFile(pid, "status");
    if (!status) return "its status cannot be read";
    std::istringstream in(*status);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("TracerPid:")) continue;
        long tracer = std::strtol(line.c_str() + 10, nullptr, 10);
        if (tracer != 0) return "it is being traced by process " + std::to_string(tracer);
        return std::nullopt;
    }
    return "its status does not say whether it is traced";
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
    dev_t device = 0;
    ino_t inode = 0;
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
    if (range.empty() || perms.size() < 3 || offset.empty() || inode.empty()) return false;
    m.executable = perms[2] == 'x';
    if (!m.executable) return true;
    bool ok = true;
    auto major = static_cast<unsigned>(hexNumber(device, ok));
    if (!ok || device.empty() || device.front() != ':') return false;
    device.remove_prefix(1);
    auto minor = static_cast<unsigned>(hexNumber(device, ok));
    if (!ok || !device.empty()) return false;
    m.device = makedev(major, minor);
    unsigned long long number = 0;
    for (char c : inode) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    m.inode = static_cast<ino_t>(number);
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
        out.mappings.emplace_back(makedev(q.deviceMajor, q.deviceMinor),
                                  static_cast<ino_t>(q.inode));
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
    if (!readMaps(mapsFd, text)) return false;
    out.mappings.clear();
    return forEachMapping(text, [&](const Mapping& m) {
        out.mappings.emplace_back(m.device, m.inode);
        return true;
    });
}

// The process's size (pages of all its mappings) and data (pages of its private writable
// mappings and stack), the first and sixth numbers of its statm file; none when unreadable.
std::optional<std::pair<unsigned long, unsigned long>> memorySizes(int statmFd) {
    char text[256];
    ssize_t n = statmFd >= 0 ? ::pread(statmFd, text, sizeof text - 1, 0) : -1;
    if (n <= 0) return std::nullopt;
    text[n] = '\0';
    unsigned long size = 0, resident = 0, shared = 0, code = 0, library = 0, data = 0;
    if (std::sscanf(text, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &code, &library,
                    &data) != 6)
        return std::nullopt;
    return std::make_pair(size, data);
}

// Library validation: every executable mapping of the process is its own executable or a file
// that only root can have written.
std::optional<std::string> foreignCodeIn(std::string_view maps, dev_t exeDevice, ino_t exeInode) {
    std::optional<std::string> why;
    bool wellFormed = forEachMapping(maps, [&](const Mapping& m) {
        if (m.inode == 0) {
            if (m.path == "[vdso]" || m.path == "[vsyscall]") return true;
            why = "it runs code from memory that no file backs";
            return false;
        }
        if (m.device == exeDevice && m.inode == exeInode) return true;
        std::string path(m.path);
        struct stat st {};
        if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 ||
            st.st_dev != m.device || st.st_ino != m.inode) {
            why = "it runs code from " +
                  (path.empty() ? std::string("a file without a name") : path) +
                  ", which is no longer there";
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = "it runs code from " + path +
                  ", which is not a system library only root can change";
            return false;
        }
        return true;
    });
    if (!wellFormed) return "its memory map cannot be read";
    return why;
}

// Everything about the process, its code's signature aside, that decides whether it may be
// heard: at admission, and again whenever its code map changes.
std::optional<std::string> distrustOf(pid_t pid, dev_t exeDevice, ino_t exeInode,
                                      std::string_view maps) {
    if (auto why = loaderVariableIn(pid)) return why;
    if (auto why = tracerOf(pid)) return why;
    return foreignCodeIn(maps, exeDevice, exeInode);
}

}  // namespace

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
                 int maps, CodeMap checked)
    : peer_(peer),
      pidfd_(pidfd),
      device_(executableDevice),
      inode_(executableInode),
      maps_(maps),
      statm_(::open(procPath(peer.pid, "statm").c_str(), O_RDONLY | O_CLOEXEC)),
      checked_(std::move(checked)) {}

PeerPin::~PeerPin() {
    if (pidfd_ >= 0) ::close(pidfd_);
    if (maps_ >= 0) ::close(maps_);
    if (statm_ >= 0) ::close(statm_);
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
    // The map is taken after the message arrived: code the process mapped before it wrote the
    // message is in it. It is taken before the code is judged, so that code mapped meanwhile
    // makes the next message check again.
    // Every new mapping grows the first; private memory made executable and read-only from
    // writable, or the other way, moves the second. The code map is taken only when one of them
    // moved (and at the first message). What neither shows (memory made executable while it
    // stays writable) is seen at the next move.
    auto sizes = memorySizes(statm_);
    if (sizes && sizes == sizes_) return std::nullopt;
    CodeMap now;
    if (!takeCodeMap(maps_, mapsText_, now))
        return "a message after the memory map of " + admitted + " could no longer be read";
    if (now == checked_) {
        sizes_ = sizes;
        return std::nullopt;
    }
    ++rechecks_;
    if (!readMaps(maps_, mapsText_))
        return "a message after the memory map of " + admitted + " could no longer be read";
    if (auto why = distrustOf(peer_.pid, device_, inode_, mapsText_)) {
        return "a message after " + admitted + " changed the code it runs, and " + *why;
    }
    checked_ = std::move(now);
    sizes_ = sizes;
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
    const int exeError = exe.fd < 0 ? errno : 0;
    struct stat exeStat {};
    bool exeOpen = exe.fd >= 0 && ::fstat(exe.fd, &exeStat) == 0;
    // Kept open for the later checks: it reads this process's map, whatever its id comes to
    // mean.
    Fd maps{::open(procPath(peer.pid, "maps").c_str(), O_RDONLY | O_CLOEXEC)};
    auto livesOn = [&] {
        auto after = startTime(peer.pid);
        auto executable = executableOf(peer.pid);
        return after && *after == *before && !isZombie(peer.pid) && stillAlive(pidfd.fd) &&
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
    // The code map the later messages are compared with, taken before the code is judged (see
    // PeerPin::changedCodeIn).
    std::string mapsText;
    CodeMap checked;
    if (!takeCodeMap(maps.fd, mapsText, checked) || !readMaps(maps.fd, mapsText)) {
        return refuse("The code of " + who + " cannot be trusted: its memory map cannot be read",
                      "its memory map cannot be read");
    }
    if (auto why = distrustOf(peer.pid, exeStat.st_dev, exeStat.st_ino, mapsText)) {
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
                exe.fd, shownAs, {limits.maxExecutableSize, limits.deadline}));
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
        if (remembers && ::fstat(exe.fd, &after) == 0 && ExecutableIdentity::of(after) == identity)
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
                                            maps.release(), std::move(checked)),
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
