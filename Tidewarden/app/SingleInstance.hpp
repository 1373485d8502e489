#pragma once

// One application per user. The first launch listens on a socket that only this user can reach;
// a later launch hands it what it was opened with (URLs, or a plain reopen) and ends. A forwarded
// URL is text for the deep-link handler and nothing else: it is never opened as a file or handed
// to a shell, and its size is capped at both ends.

#include <QObject>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace tw::app {

// The largest URL handed on, in bytes, and the most URLs one launch hands on.
inline constexpr std::size_t kMaxForwardedUrlBytes = 4096;
inline constexpr std::size_t kMaxForwardedUrls = 64;

// Why a URL cannot be handed on (empty, too long, not UTF-8, control characters); none when it
// can.
std::optional<std::string> forwardedUrlProblem(const std::string& url);

// The folder of the socket: $XDG_RUNTIME_DIR when it is a folder of this user that nobody else
// may enter, else "tidewarden-<uid>" in the temporary folder, made private to this user when
// missing. Throws tw::Error when neither is safe to use.
std::filesystem::path instanceSocketFolder();
// Checks that `folder` is a real folder of this user that nobody else may enter; the sentence
// says what is wrong, none when it is safe.
std::optional<std::string> unsafeFolderProblem(const std::filesystem::path& folder);
// The socket's path in that folder.
std::filesystem::path instanceSocketPath();

class SingleInstance final : public QObject {
    Q_OBJECT
  public:
    enum class Role { primary, forwarded };

    explicit SingleInstance(std::filesystem::path socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Hands `urls` (a reopen when there are none) to the running instance and answers
    // `forwarded`, or, when none runs, starts listening and answers `primary`. A leftover socket
    // of this user that nobody listens on is replaced. Throws tw::Error when the path holds
    // something that is not this user's socket, when the running instance is another user's, or
    // when it took the connection but did not confirm.
    Role start(const std::vector<std::string>& urls);

    // Where the primary hands what later launches bring, on the event loop, in the order they
    // came. Requests that arrive before the handlers are set wait for them.
    void setHandlers(std::function<void(const std::string&)> handleURL,
                     std::function<void()> reopen);

  private:
    struct Request {
        bool reopen = false;
        std::vector<std::string> urls;
    };
    struct Connection {
        std::string buffer;
        Request request;
    };
    bool tryForward(const std::vector<std::string>& urls);
    bool listen();
    void accept();
    void read(QLocalSocket* socket);
    void drop(QLocalSocket* socket, const std::string& why);
    void deliver(Request request);

    std::filesystem::path path_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const std::string&)> handleURL_;
    std::function<void()> reopen_;
    std::vector<Request> waiting_;
    std::map<QLocalSocket*, Connection> connections_;
};

}  // namespace tw::app
