#include "platform/xpc/ServiceConnector.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Transport.hpp"
#include "platform/xpc/ConnectionAccess.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/ServiceJob.hpp"
#include "platform/xpc/Wire.hpp"

namespace tw::platform::xpc {

namespace {

// The reason of a refusal the service already sent, if one waits to be read.
std::optional<std::string> refusalWaitingIn(int sock) {
    pollfd p{sock, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return std::nullopt;
    // The service writes its refusal before it closes, so the read cannot wait for more.
    std::string payload;
    if (wire::readFrame(sock, payload) != wire::ReadResult::frame) return std::nullopt;
    return detail::ConnectionAccess::refusalIn(payload);
}

}  // namespace

ServiceConnector::ServiceConnector(std::string serviceName, bool privileged)
    : name_(std::move(serviceName)), privileged_(privileged) {}

ServiceConnector::Reached ServiceConnector::tryConnect(
    const std::vector<std::pair<std::string, bool>>& folders) const {
    for (const auto& [folder, systemDomain] : folders) {
        int sock = -1;
        try {
            auto dir = std::make_shared<DirectoryHandle>(macPath(folder));
            sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            passCredentials(sock);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string path = dir->entryPath(name_);
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                return {sock, std::move(dir), systemDomain};
        } catch (const std::exception&) {
        }
        if (sock >= 0) ::close(sock);
    }
    return {};
}

std::chrono::milliseconds ServiceConnector::retryDelay(int triesSoFar) {
    auto delay = kFirstRetryDelay;
    for (int i = 1; i < triesSoFar && delay < kLongestRetryDelay; ++i) delay *= 2;
    return std::min(delay, kLongestRetryDelay);
}

bool ServiceConnector::askLauncher() const {
    try {
        namespace proto = platform::mac::protocol;
        OrderedJson reply = platform::mac::systemTransport().call(
            {{std::string(proto::kOp), proto::op::launchdDemand},
             {std::string(proto::launchdField::service), name_}});
        return reply.value(std::string(proto::kOk), false) &&
               reply.value(std::string(proto::launchdField::offered), false);
    } catch (const std::exception&) {
        return false;  // no simulated Mac to ask
    }
}

ServiceConnector::Result ServiceConnector::connect(const Client& client) const {
    if (!isValidServiceName(name_))
        return {-1, "\"" + name_ + "\" is not a valid service name", nullptr};
    std::vector<std::pair<std::string, bool>> folders;
    if (!privileged_) folders.emplace_back(domainDirectory(false, ::geteuid()), false);
    folders.emplace_back(domainDirectory(true, 0), true);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    for (int tries = 1;; ++tries) {
        Reached reached = tryConnect(folders);
        if (reached.fd >= 0) {
            Result c = checkService(reached, client);
            if (c.fd >= 0 || !c.failure.empty()) return c;
        }
        // Nothing there (or it was dying): the launcher may start it.
        if (!deadline) {
            if (!askLauncher()) return {-1, "no service named " + name_ + " is running", nullptr};
            deadline = std::chrono::steady_clock::now() + kLaunchTimeout;
        }
        if (client.cancelled())
            return {-1, "the connection was invalidated by this process", nullptr};
        const auto now = std::chrono::steady_clock::now();
        if (now >= *deadline) return {-1, "the service " + name_ + " did not start", nullptr};
        // A service that is starting answers soon; one that keeps going away (or a peer that
        // keeps dying while it is checked) is not knocked on fifty times a second.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(retryDelay(tries), *deadline - now));
    }
}

ServiceConnector::Result ServiceConnector::checkService(const Reached& reached,
                                                        const Client& client) const {
    const int sock = reached.fd;
    auto creds = peerCredentials(sock);
    if (!creds) {
        ::close(sock);
        return {-1, "", nullptr};
    }
    client.peerSeen(*creds);
    if (privileged_ && !isMacRoot(creds->uid)) {
        ::close(sock);
        return {-1, "it is served by user " + std::to_string(creds->uid) + ", not by root",
                nullptr};
    }
    std::optional<security::Requirement> req = client.requirement();
    std::shared_ptr<const PeerPin> pin;
    if (req) {
        // The helper's executable is checked at every connection; its verdict is kept while the
        // file stays as it was.
        static CodeVerdicts verdicts;
        PeerVerdict verdict;
        if (creds->uid == ::geteuid()) {
            verdict = checkPeerCode(sock, *creds, *req, {}, &verdicts);
        } else if (reached.systemDomain && isMacRoot(creds->uid)) {
            ServiceJobCheck check;
            check.serviceName = name_;
            check.folderFd = reached.folder->fd();
            check.verdicts = &verdicts;
            verdict = checkServiceJob(sock, *creds, *req, check);
        } else {
            ::close(sock);
            return {-1,
                    "it is served by user " + std::to_string(creds->uid) +
                        ", whose processes this program cannot check",
                    nullptr};
        }
        if (verdict.kind == PeerVerdict::Kind::gone) {
            // A service that has refused us closes its end at once, often while we are still
            // checking it: that is an answer, not a service going away.
            auto refusal = refusalWaitingIn(sock);
            ::close(sock);
            if (refusal) return {-1, detail::ConnectionAccess::refusedSentence(*refusal), nullptr};
            return {-1, "", nullptr};
        }
        if (verdict.kind == PeerVerdict::Kind::refused) {
            ::close(sock);
            return {-1,
                    "the process serving it does not satisfy the code requirement (" +
                        verdict.reason + ")",
                    nullptr};
        }
        pin = verdict.pin;
    }
    timeval timeout{30, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Nothing is sent before the service has checked us and says so.
    pollfd p{sock, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kAdmissionTimeout.count() * 1000));
    std::string payload;
    if (ready <= 0 || wire::readFrame(sock, payload) != wire::ReadResult::frame) {
        ::close(sock);
        if (ready == 0) return {-1, "the service did not admit this program in time", nullptr};
        return {-1, "", nullptr};  // it went away: perhaps it is being restarted
    }
    if (detail::ConnectionAccess::isAdmission(payload)) return {sock, "", pin};
    ::close(sock);
    if (auto refusal = detail::ConnectionAccess::refusalIn(payload)) {
        return {-1, detail::ConnectionAccess::refusedSentence(*refusal), nullptr};
    }
    return {-1, "the service sent something else than its admission", nullptr};
}

}  // namespace tw::platform::xpc
