#include "platform/xpc/PeerCheck.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

// Library validation: every executable mapping of the process is its own executable or a file
// that only root can have written.
std::optional<std::string> foreignCodeIn(pid_t pid, dev_t exeDevice, ino_t exeInode) {
    auto maps = readProcFile(pid, "maps");
    if (!maps) return "its memory map cannot be read";
    std::istringstream in(*maps);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> range >> perms >> offset >> device >> inode))
            return "its memory map cannot be read";
        if (perms.size() < 3 || perms[2] != 'x') continue;
        std::string path;
        std::getline(fields >> std::ws, path);
        if (inode == 0) {
            if (path == "[vdso]" || path == "[vsyscall]") continue;
            return "it runs code from memory that no file backs";
        }
        unsigned major = 0, minor = 0;
        if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2)
            return "its memory map cannot be read";
        dev_t mappedDevice = makedev(major, minor);
        if (mappedDevice == exeDevice && inode == exeInode) continue;
        struct stat st {};
        if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 ||
            st.st_dev != mappedDevice || st.st_ino != inode) {
            return "it runs code from " +
                   (path.empty() ? std::string("a file without a name") : path) +
                   ", which is no longer there";
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            return "it runs code from " + path +
                   ", which is not a system library only root can change";
        }
    }
    return std::nullopt;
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

PeerPin::PeerPin(PeerCredentials peer, int pidfd, dev_t executableDevice, ino_t executableInode)
    : peer_(peer), pidfd_(pidfd), device_(executableDevice), inode_(executableInode) {}

PeerPin::~PeerPin() {
    if (pidfd_ >= 0) ::close(pidfd_);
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

PeerVerdict checkPeerCode(int socketFd, const PeerCredentials& peer,
                          const security::Requirement& requirement, const PeerCheckLimits& limits) {
    using Kind = PeerVerdict::Kind;
    Fd pidfd{openPeerPidFd(socketFd, peer.pid)};
    const std::string who = "the process " + std::to_string(peer.pid);
    auto before = startTime(peer.pid);
    if (!before || isZombie(peer.pid)) return {Kind::gone, who + " has ended", nullptr};
    // The very file the process runs, even when its path now names another file or nothing.
    Fd exe{::open(procPath(peer.pid, "exe").c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat exeStat {};
    bool exeOpen = exe.fd >= 0 && ::fstat(exe.fd, &exeStat) == 0;
    auto livesOn = [&] {
        auto after = startTime(peer.pid);
        auto executable = executableOf(peer.pid);
        return after && *after == *before && !isZombie(peer.pid) && stillAlive(pidfd.fd) &&
               connectionOpen(socketFd) && executable &&
               *executable == std::make_pair(exeStat.st_dev, exeStat.st_ino);
    };
    auto refuse = [&](const std::string& reason) -> PeerVerdict {
        if (!livesOn()) return {Kind::gone, who + " ended while it was being checked", nullptr};
        return {Kind::refused, reason, nullptr};
    };
    if (!exeOpen) return refuse("Couldn't read the code of " + who);
    if (auto why = loaderVariableIn(peer.pid))
        return refuse("The code of " + who + " cannot be trusted: " + *why);
    if (auto why = tracerOf(peer.pid))
        return refuse("The code of " + who + " cannot be trusted: " + *why);
    if (auto why = foreignCodeIn(peer.pid, exeStat.st_dev, exeStat.st_ino)) {
        return refuse("The code of " + who + " cannot be trusted: " + *why);
    }
    std::error_code ec;
    std::filesystem::path shownAs = std::filesystem::read_symlink(procPath(peer.pid, "exe"), ec);
    if (ec) shownAs = procPath(peer.pid, "exe");
    std::optional<security::StaticCode> code;
    try {
        code.emplace(security::StaticCode::createWithFile(
            exe.fd, shownAs, {limits.maxExecutableSize, limits.deadline}));
    } catch (const security::SecurityError& e) {
        return refuse(e.what());
    }
    if (!livesOn()) return {Kind::gone, who + " ended while it was being checked", nullptr};
    try {
        code->checkValidity(security::flags::strictValidate, requirement);
    } catch (const security::SecurityError& e) {
        return {Kind::refused, e.what(), nullptr};
    }
    return {Kind::satisfied, "",
            std::make_shared<const PeerPin>(peer, pidfd.release(), exeStat.st_dev, exeStat.st_ino)};
}

}  // namespace tw::platform::xpc
