#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs/UniqueFd.hpp"

// Where named services listen: one Unix stream socket per service name, in a folder of the
// simulated Mac's disk. Services of the system domain (launch daemons, run by the Mac's root
// user) are in one root-owned folder; a user's services in a folder of that user. A client
// looks in its own user's folder and then in the system's; a privileged client only in the
// system's.
namespace tw::platform::xpc {

inline constexpr std::string_view kSystemDomainDirectory = "/private/var/run/xpc/system";
inline constexpr std::string_view kUserDomainDirectory = "/private/var/run/xpc/user";

// A service name is 1 to 80 letters, digits, dots, dashes and underscores (not "." or "..").
bool isValidServiceName(std::string_view name);

// The Mac path of a domain's folder.
std::string domainDirectory(bool systemDomain, uid_t uid);

// The host path of a service's socket.
std::filesystem::path serviceSocketPath(std::string_view name, bool systemDomain, uid_t uid);

// A path through which a socket in a folder can be bound or reached however long the folder's
// own path is (socket addresses hold only about a hundred bytes): it goes through an open
// descriptor of the folder.
class DirectoryHandle {
  public:
    // Throws tw::Error when the folder cannot be opened.
    explicit DirectoryHandle(const std::filesystem::path& folder);

    int fd() const { return fd_.get(); }
    std::string entryPath(std::string_view name) const;

  private:
    UniqueFd fd_;
};

}  // namespace tw::platform::xpc
