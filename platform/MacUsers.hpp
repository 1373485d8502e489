#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace tw::platform {

// The simulated Mac's root user. Where the whole system runs as root (CI) that is uid 0;
// otherwise the simulated Mac runs as an ordinary user, and that user plays root: whatever macOS
// reserves for root (SMC writes, the system domain of services, files owned by root) is judged
// against this uid instead of a literal 0.
//
// It is, in order: the uid given to setMacRootUid(); 0 when this process runs as root; the uid in
// the environment variable TIDEWARDEN_MAC_ROOT_UID; the owner of the Mac's disk (its root
// directory); this process's own effective uid.
constexpr std::string_view kMacRootUidEnvironmentVariable = "TIDEWARDEN_MAC_ROOT_UID";

uid_t macRootUid();
void setMacRootUid(std::optional<uid_t> uid);

// The simulated Mac's root user as the Mac itself says, for choices that keep this process safe
// from other processes of its own user: the uid given to setMacRootUid(); 0 when this process
// runs as root; the owner of the Mac's disk; 0 when no Mac is found. TIDEWARDEN_MAC_ROOT_UID,
// which any user can set, plays no part. (A user who points the program at a Mac of their own
// gets that Mac's root, which is themselves: its helper, running as that user, has nothing to
// protect.)
uid_t macRootUidFromTheMac();

// Whether `uid` is the simulated Mac's root user.
bool isMacRoot(uid_t uid);

// Whether this process runs as the simulated Mac's root user.
bool runningAsMacRoot();

}  // namespace tw::platform
