#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/Connection.hpp"
#include "platform/xpc/PeerCheck.hpp"

// What the listener and proxies need of a connection beyond its public face.
namespace tw::platform::xpc::detail {

struct ConnectionAccess {
    // The listener's end of an accepted, checked socket (suspended until resumed): a frame
    // begun must arrive whole within `frameTime`, and `slot` is held until the connection ends.
    static std::shared_ptr<Connection> makeServerConnection(const std::string& serviceName,
                                                            int socketFd,
                                                            const PeerCredentials& peer,
                                                            std::shared_ptr<const PeerPin> pin,
                                                            std::chrono::milliseconds frameTime,
                                                            std::shared_ptr<void> slot);
    // Tells the client why, closes the socket and invalidates the connection.
    static void refuse(const std::shared_ptr<Connection>& connection, const std::string& reason);
    static void refuseSocket(int socketFd, const std::string& reason);
    // The reason in a refusal frame (none when the frame is something else), and how a client
    // words it.
    static std::optional<std::string> refusalIn(const std::string& payload);
    static std::string refusedSentence(const std::string& reason);
    // The first frame of every admitted connection: the client sends nothing before it, so
    // whatever the service finds waiting when it admits a client was written before it was
    // checked, possibly by the program the process ran before.
    static std::string admittedFrame();
    static bool isAdmission(const std::string& payload);

    static void sendCall(const std::shared_ptr<Connection>& connection, const std::string& selector,
                         std::vector<Value> args, std::function<void(Value)> onReply,
                         std::function<void(const ConnectionError&)> onError);
    static void sendCallAndWait(const std::shared_ptr<Connection>& connection,
                                const std::string& selector, std::vector<Value> args,
                                const std::function<void(Value)>& onReply,
                                const std::function<void(const ConnectionError&)>& onError);
};

}  // namespace tw::platform::xpc::detail
