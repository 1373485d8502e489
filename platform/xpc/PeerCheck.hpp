#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/security/Requirement.hpp"

namespace tw::platform::xpc {

// The process at the other end of a Unix socket, as the kernel recorded it when the connection
// was made.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const PeerCredentials&) const = default;
};

std::optional<PeerCredentials> peerCredentials(int socketFd);

struct PeerVerdict {
    enum class Kind {
        satisfied,
        // The peer went away while it was checked (or was already dying): nobody to judge.
        gone,
        refused,
    };
    Kind kind = Kind::satisfied;
    std::string reason;  // why, unless satisfied

    bool operator==(const PeerVerdict&) const = default;
};

// Checks the code that the peer process runs (its executable as the kernel has it) against
// `requirement`.
//
// A process id can be reused once its process has ended, so the check makes sure that the
// process it read the code of is the one at the other end: it holds a process descriptor of the
// peer (from the socket itself where the kernel can give one), compares the process's start time
// before and after reading its code, and confirms afterwards that the process still lives and the
// connection is still open. A peer that fails those is gone, not refused.
PeerVerdict checkPeerCode(int socketFd, const PeerCredentials& peer, const security::Requirement& requirement);

}  // namespace tw::platform::xpc
