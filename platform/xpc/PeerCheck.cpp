#include "platform/xpc/PeerCheck.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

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
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

struct PidFd {
    int fd = -1;
    ~PidFd() {
        if (fd >= 0) ::close(fd);
    }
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

}  // namespace

std::optional<PeerCredentials> peerCredentials(int socketFd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

PeerVerdict checkPeerCode(int socketFd, const PeerCredentials& peer, const security::Requirement& requirement) {
    using Kind = PeerVerdict::Kind;
    PidFd pidfd{openPeerPidFd(socketFd, peer.pid)};
    const std::string who = "the process " + std::to_string(peer.pid);
    auto before = startTime(peer.pid);
    if (!before || isZombie(peer.pid)) return {Kind::gone, who + " has ended"};
    auto livesOn = [&] {
        auto after = startTime(peer.pid);
        return after && *after == *before && !isZombie(peer.pid) && stillAlive(pidfd.fd) && connectionOpen(socketFd);
    };
    std::optional<security::StaticCode> code;
    try {
        code.emplace(security::Code::forProcess(peer.pid).staticCode());
    } catch (const security::SecurityError& e) {
        if (!livesOn()) return {Kind::gone, who + " ended while it was being checked"};
        return {Kind::refused, e.what()};
    }
    if (!livesOn()) return {Kind::gone, who + " ended while it was being checked"};
    try {
        code->checkValidity(security::flags::strictValidate, requirement);
        return {Kind::satisfied, ""};
    } catch (const security::SecurityError& e) {
        return {Kind::refused, e.what()};
    }
}

}  // namespace tw::platform::xpc
