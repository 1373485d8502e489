/*
 * Builds the paths at which services are reached: a host path from a name and a domain, and a
 * second, short one that goes through an open descriptor of the folder. Neither path function
 * checks the name it is given; isValidServiceName is a separate step.
 */
#include "platform/xpc/ServiceDirectory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Error.hpp"
#include "platform/fs/MacPaths.hpp"

namespace tw::platform::xpc {

bool isValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > 80 || name == "." || name == "..") return false;
    // With no slash allowed, a name stays a single path component.
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string domainDirectory(bool systemDomain, uid_t uid) {
    if (systemDomain) return std::string(kSystemDomainDirectory);
    return std::string(kUserDomainDirectory) + "/" + std::to_string(uid);
}

std::filesystem::path serviceSocketPath(std::string_view name, bool systemDomain, uid_t uid) {
    return macPath(domainDirectory(systemDomain, uid)) / std::string(name);
}

DirectoryHandle::DirectoryHandle(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.valid()) throw Error("Couldn't open " + folder.string() + ": " + std::strerror(errno));
}

// With descriptor 7 and the name a.b this gives /proc/self/fd/7/a.b, usable only while this handle
// is open.
std::string DirectoryHandle::entryPath(std::string_view name) const {
    return "/proc/self/fd/" + std::to_string(fd_.get()) + "/" + std::string(name);
}

}  // namespace tw::platform::xpc
