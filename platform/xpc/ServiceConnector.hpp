#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/security/Requirement.hpp"
#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/ServiceDirectory.hpp"

namespace tw::platform::xpc {

// Finds and checks the service a client connects to, before anything is sent to it. The
// service's socket is looked for in the client's own domain and then in the system's (a
// privileged client looks in the system's only). The process at the other end must be run by
// the Mac's root user when the client is privileged, and must satisfy the code requirement when
// one is set.
//
// How the code is checked depends on whose process it is. A service of the client's own user
// is checked as a listener checks its client (checkPeerCode): its process and its executable
// as the kernel has them, and every later message must come from that process. A service of
// the Mac's root user that the client may not look into (an ordinary user's application beside
// a root daemon, the layout macOS has) is judged by what the client can see (checkServiceJob):
// its user, its socket's folder that only root can change, and the program the Mac's service
// launcher runs for it. A service of any other user is refused.
//
// When nothing listens, the Mac's service launcher is asked to start the job that offers the
// service, and the connection is tried again, waiting longer each time, until it is due.
class ServiceConnector {
  public:
    // How long a client waits for a service its launcher is starting.
    static constexpr std::chrono::seconds kLaunchTimeout{15};
    // How long a client waits for the service to check and admit it.
    static constexpr std::chrono::seconds kAdmissionTimeout{30};
    // The wait before the first try again; it doubles with each try, up to the longest wait.
    static constexpr std::chrono::milliseconds kFirstRetryDelay{20};
    static constexpr std::chrono::milliseconds kLongestRetryDelay{1000};

    // The waits between the tries of one connect while the service does not answer: doubling
    // from the first up to the longest. Pure, for tests.
    static std::chrono::milliseconds retryDelay(int triesSoFar);

    // A connected and checked socket, or why there is none.
    struct Result {
        int fd = -1;
        std::string failure;
        // The service's process, when its code was checked: every message must come from it.
        std::shared_ptr<const PeerPin> pin;
    };

    // What the connector asks of the connection it works for while it connects.
    struct Client {
        // The requirement the peer must satisfy, read at every check; none checks no code.
        std::function<std::optional<security::Requirement>()> requirement;
        // True once the connection was invalidated; the connector stops waiting then.
        std::function<bool()> cancelled;
        // Told about every peer it looks at, before the peer is judged.
        std::function<void(const PeerCredentials&)> peerSeen;
    };

    ServiceConnector(std::string serviceName, bool privileged);

    // Connects and checks the peer. A peer that dies meanwhile (a daemon being restarted) counts
    // as no service yet. A failure is for good: the connection cannot be made.
    Result connect(const Client& client) const;

  private:
    struct Reached {
        int fd = -1;
        // The folder the socket was reached in, and whether it is the system domain's.
        std::shared_ptr<DirectoryHandle> folder;
        bool systemDomain = false;
    };
    // A socket connected to the service, or fd -1 when nothing listens there.
    Reached tryConnect(const std::vector<std::pair<std::string, bool>>& folders) const;
    // Asks the Mac's service launcher to start the job that offers the service; true when one
    // does (it may still be starting up).
    bool askLauncher() const;
    // The peer's user and code. A failure is a refusal; {-1, ""} means the peer was gone.
    Result checkService(const Reached& reached, const Client& client) const;

    std::string name_;
    bool privileged_;
};

}  // namespace tw::platform::xpc
