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

// Checks the code that the peer process runs (its executable as the kernel has it) against
// `requirement`. Answers none when the peer satisfies it, or the reason it does not.
//
// A process id can be reused once its process has ended, so the check makes sure that the
// process it read the code of is the one at the other end: it holds a process descriptor of the
// peer (from the socket itself where the kernel can give one), compares the process's start time
// before and after reading its code, and confirms afterwards that the process still lives and the
// connection is still open.
std::optional<std::string> checkPeerCode(int socketFd, const PeerCredentials& peer,
                                         const security::Requirement& requirement);

}  // namespace tw::platform::xpc
