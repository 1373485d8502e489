/*
 * Finds the uid that counts as root of the simulated Mac by trying sources in order and returning
 * the first that answers. An explicit uid, kept in process-wide state behind a mutex, comes first
 * in both lookups. The lock covers that read alone, so the environment and disk lookups run
 * without it.
 */
#include "platform/MacUsers.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/fs/MacPaths.hpp"

namespace tw::platform {

namespace {
std::mutex& uidMutex() {
    static std::mutex m;
    return m;
}
std::optional<uid_t>& explicitUid() {
    static std::optional<uid_t> uid;
    return uid;
}

// The whole text must be a decimal number: "501" gives 501, while "501x" or "-1" gives none and
// macRootUid() moves on to the disk's owner.
std::optional<uid_t> uidFromEnvironment() {
    const char* text = std::getenv(std::string(kMacRootUidEnvironmentVariable).c_str());
    if (text == nullptr || *text == '\0') return std::nullopt;
    std::string_view s(text);
    unsigned long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return static_cast<uid_t>(value);
}
}  // namespace

uid_t macRootUid() {
    {
        std::lock_guard lock(uidMutex());
        if (explicitUid()) return *explicitUid();
    }
    if (::geteuid() == 0) return 0;
    if (auto uid = uidFromEnvironment()) return *uid;
    // The owner of the disk this program holds, not of whatever its path names by now.
    if (auto owner = macRootOwner()) return *owner;
    return ::geteuid();
}

uid_t macRootUidFromTheMac() {
    {
        std::lock_guard lock(uidMutex());
        if (explicitUid()) return *explicitUid();
    }
    if (::geteuid() == 0) return 0;
    if (auto owner = macRootOwner()) return *owner;
    // Falling back to 0 instead of the effective uid keeps an ordinary process from counting as
    // root when no disk is found.
    return 0;
}

void setMacRootUid(std::optional<uid_t> uid) {
    std::lock_guard lock(uidMutex());
    explicitUid() = uid;
}

bool isMacRoot(uid_t uid) {
    return uid == macRootUid();
}

bool runningAsMacRoot() {
    return isMacRoot(::geteuid());
}

}  // namespace tw::platform
