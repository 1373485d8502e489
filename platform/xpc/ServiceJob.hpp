#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/security/Requirement.hpp"
#include "platform/xpc/CodeVerdicts.hpp"
#include "platform/xpc/PeerCheck.hpp"

// How a client judges a service of the system domain whose process it may not look into: on
// macOS an application cannot read a root daemon's memory either, and trusts it for what it can
// see. The daemon's user (the Mac's root, from the socket's peer credentials), the place of its
// socket (a folder that nobody but the Mac's root can change, so nobody else can have bound it),
// and the code the Mac's service launcher runs for the service: its job's process is the one at
// the other end, and its program, on the Mac's disk in folders only root can change, satisfies
// the requirement.
namespace tw::platform::xpc {

// The loaded job of the Mac's service launcher that offers a service.
struct ServiceJob {
    std::string program;       // its executable, a Mac path
    std::optional<pid_t> pid;  // the process it runs now
};

// Asks the simulated Mac's launcher for the job that offers `serviceName`; none when no loaded
// job offers it or there is no Mac to ask.
std::optional<ServiceJob> launchdJobOffering(const std::string& serviceName);

// Why the folder open at `folderFd`, or one above it, could be changed by a user other than the
// Mac's root (and the system's root): none when nobody else can. A folder above may be writable
// by others when it is sticky, since they cannot move what is root's inside it.
std::optional<std::string> folderOpenToOthers(int folderFd);

struct ServiceJobCheck {
    // The service's name, and the folder (open) in which its socket was reached.
    std::string serviceName;
    int folderFd = -1;
    // Where the job is looked up; launchdJobOffering when empty (tests put in their own).
    std::function<std::optional<ServiceJob>(const std::string& serviceName)> job;
    CodeVerdicts* verdicts = nullptr;
    PeerCheckLimits limits;
};

// Judges the process of the Mac's root user at the other end of `socketFd` as described above.
// Satisfied verdicts carry no pin: this process cannot read the peer's map. A peer that went
// away meanwhile (a daemon being restarted) is gone.
PeerVerdict checkServiceJob(int socketFd, const PeerCredentials& peer,
                            const security::Requirement& requirement, const ServiceJobCheck& check);

}  // namespace tw::platform::xpc
