#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Requirement.hpp"
#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc {

// Finds and checks the service a client connects to, before anything is sent to it. The
// service's socket is looked for in the client's own domain and then in the system's (a
// privileged client looks in the system's only). The process at the other end must be run by
// the Mac's root user when the client is privileged, and must satisfy the code requirement when
// one is set. When nothing listens, the Mac's service launcher is asked to start the job that
// offers the service, and the connection is tried again until it is due.
class ServiceConnector {
  public:
    // How long a client waits for a service its launcher is starting.
    static constexpr std::chrono::seconds kLaunchTimeout{15};
    // How long a client waits for the service to check and admit it.
    static constexpr std::chrono::seconds kAdmissionTimeout{30};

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
    // A socket connected to the service, or -1 when nothing listens there.
    int tryConnect(const std::vector<std::string>& folders) const;
    // Asks the Mac's service launcher to start the job that offers the service; true when one
    // does (it may still be starting up).
    bool askLauncher() const;
    // The peer's user and code. A failure is a refusal; {-1, ""} means the peer was gone.
    Result checkService(int sock, const Client& client) const;

    std::string name_;
    bool privileged_;
};

}  // namespace tw::platform::xpc
