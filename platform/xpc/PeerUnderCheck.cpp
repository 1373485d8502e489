#include "platform/xpc/PeerUnderCheck.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/xpc/CodeValidation.hpp"
#include "platform/xpc/ImageLayouts.hpp"
#include "platform/xpc/PeerStatus.hpp"
#include "platform/xpc/SealedPeer.hpp"
#include "platform/xpc/WrittenCode.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tw::platform::xpc::peercheck {

namespace {

int openPeerPidFd(int socketFd, pid_t pid) {
    int fd = -1;
    socklen_t len = sizeof fd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &fd, &len) == 0 && fd >= 0) return fd;
    // Older kernels cannot hand out the peer's descriptor; open one by id at once.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool connectionOpen(int socketFd) {
    pollfd p{socketFd, POLLRDHUP, 0};
    int n = ::poll(&p, 1, 0);
    return n == 0 || (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0);
}

}  // namespace

PeerUnderCheck::PeerUnderCheck(int socketFd, const PeerCredentials& peer)
    : socketFd_(socketFd),
      peer_(peer),
      who_("the process " + std::to_string(peer.pid)),
      pidfd_(openPeerPidFd(socketFd, peer.pid)),
      folder_(peer.pid),
      images_(std::make_unique<PlacedImages>()) {
    started_ = folder_.startTime();
    endedAtFirst_ = !started_ || folder_.ended();
    if (endedAtFirst_) return;
    // The very file the process runs, even when its path now names another file or nothing.
    // It and the rest are opened now, while the start time read above still names this process,
    // and kept open for the later checks: they read this process's map, status and pages,
    // whatever its id comes to mean.
    exe_ = folder_.openEntry("exe");
    exeError_ = exe_.valid() ? 0 : errno;
    exeOpen_ = exe_.valid() && ::fstat(exe_.get(), &exeStat_) == 0;
    maps_ = folder_.openEntry("maps");
    status_ = folder_.openEntry("status");
    pagemap_ = folder_.openEntry("pagemap");
}

std::optional<PeerVerdict> PeerUnderCheck::unreadable() const {
    using Kind = PeerVerdict::Kind;
    if (endedAtFirst_) return PeerVerdict{Kind::gone, who_ + " has ended", nullptr, {}};
    if (exeOpen_) return std::nullopt;
    // The process lives (its start time was read) but is not ours to look into: that is an
    // answer about it, and asking again would give the same one.
    if ((exeError_ == EACCES || exeError_ == EPERM) && !folder_.ended()) {
        return PeerVerdict{Kind::refused,
                           "This program may not look at the code of " + who_ +
                               ", which runs as user " + std::to_string(peer_.uid),
                           nullptr,
                           {}};
    }
    return refused({"Couldn't read the code of " + who_, "its code could not be read"});
}

std::optional<Refusal> PeerUnderCheck::untrusted() {
    auto distrusted = [&](const std::string& why) {
        return Refusal{"The code of " + who_ + " cannot be trusted: " + why, why};
    };
    if (!maps_.valid()) return distrusted("its memory map cannot be read");
    if (!status_.valid()) return distrusted("its status cannot be read");
    if (!pagemap_.valid()) return distrusted("its pages cannot be read");
    if (!folder_.open()) return distrusted("its process cannot be looked at");
    // A client of another user than this service's must have been started sealed: only then has
    // nothing of its user's run in it, nor can anything of its user reach into it. Its
    // environment is judged only when it was not: a sealed one's loader ignored it, and the
    // process could have rewritten what /proc shows of it anyway.
    if (peer_.uid != ::geteuid()) {
        if (auto why = unsealedProcess(folder_, exeStat_)) {
            return Refusal{
                "The process " + std::to_string(peer_.pid) + " was not started sealed: " + *why,
                "this program was not started sealed: " + *why};
        }
    } else if (auto why = loaderVariableIn(folder_)) {
        return distrusted(*why);
    }
    // The sizes of memory and code from before its map is read, for the pin.
    if (auto why = tracerOfStatusFile(status_.get(), &sizes_)) return distrusted(*why);
    if (auto why = judgeCode(maps_.get(), folder_.fd(), exeStat_.st_dev, exeStat_.st_ino, nullptr,
                             checked_, *images_)) {
        return distrusted(*why);
    }
    if (auto why = writtenCodeIn(pagemap_.get(), *images_)) return distrusted(*why);
    return std::nullopt;
}

bool PeerUnderCheck::livesOn() const {
    // Looked up by its id afresh: whatever process the id names now.
    const proc::ProcessFolder now(peer_.pid);
    const auto started = now.startTime();
    const auto executable = proc::executableIn(now.fd());
    return started && started == started_ && !now.ended() && proc::stillAlive(pidfd_.get()) &&
           connectionOpen(socketFd_) && executable &&
           *executable == std::make_pair(exeStat_.st_dev, exeStat_.st_ino);
}

PeerVerdict PeerUnderCheck::refused(const Refusal& refusal) const {
    if (!livesOn()) return gone();
    return {PeerVerdict::Kind::refused, refusal.reason, nullptr, refusal.told};
}

PeerVerdict PeerUnderCheck::gone() const {
    return {PeerVerdict::Kind::gone, who_ + " ended while it was being checked", nullptr, {}};
}

PeerVerdict PeerUnderCheck::admitted() {
    const bool sealed = startedSealed(folder_, peer_.uid);
    return {PeerVerdict::Kind::satisfied,
            "",
            std::make_shared<const PeerPin>(
                peer_, pidfd_.release(), exeStat_.st_dev, exeStat_.st_ino, folder_.release(),
                maps_.release(), status_.release(), pagemap_.release(), std::move(checked_),
                std::move(images_), sealed, std::move(sizes_)),
            {}};
}

std::filesystem::path PeerUnderCheck::executablePath() const {
    if (auto path = folder_.linkTarget("exe")) return *path;
    return "/proc/" + std::to_string(peer_.pid) + "/exe";
}

}  // namespace tw::platform::xpc::peercheck
