#pragma once

// Whether a client of another user was started sealed, from what the kernel keeps of its start.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/proc/ProcessFolder.hpp"

namespace tw::platform::xpc::peercheck {

// Why `process`, running the executable `exe`, was not started sealed (none when it was): the
// kernel's record of its start must say so (process::unsealedStart), its memory must be closed to
// the other processes of its user, and its executable must be root's, in folders only root can
// change (notRootsAlone), so that no user could have made it or put it there.
std::optional<std::string> unsealedProcess(const proc::ProcessFolder& process,
                                           const struct stat& exe);

// Whether `process`, of user `uid`, was started sealed: its exec was a secure one that granted
// its executable's group (the kernel's own copy of the exec's auxiliary vector says so), which
// made it non-dumpable from its first instruction, and it still is (its entries in /proc then
// belong to root).
bool startedSealed(const proc::ProcessFolder& process, uid_t uid);

}  // namespace tw::platform::xpc::peercheck
