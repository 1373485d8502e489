#include "platform/xpc/PeerCheck.hpp"

#include <sys/socket.h>

#include "platform/xpc/PeerSignature.hpp"
#include "platform/xpc/PeerUnderCheck.hpp"

namespace tw::platform::xpc {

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

namespace {

// checkPeerCode, with the signature checked only when there is a requirement. Each step reads
// the process through what was opened of it at first; every refusal is checked against the
// process's still being the one at the other end, else it is gone.
PeerVerdict checkPeer(int socketFd, const PeerCredentials& peer,
                      const security::Requirement* requirement, const PeerCheckLimits& limits,
                      CodeVerdicts* verdicts) {
    peercheck::PeerUnderCheck process(socketFd, peer);
    if (auto verdict = process.unreadable()) return *verdict;
    peercheck::SignatureCheck signature(peer, requirement, limits, verdicts, process.executable());
    // An executable known to fail is refused before anything else of the process is read.
    if (auto refusal = signature.remembered()) return process.refused(*refusal);
    if (auto refusal = process.untrusted()) return process.refused(*refusal);
    const auto refusal = signature.judge(process.executableFd(), process.executablePath());
    if (!process.livesOn()) return process.gone();
    if (refusal) return {PeerVerdict::Kind::refused, refusal->reason, nullptr, refusal->told};
    return process.admitted();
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
