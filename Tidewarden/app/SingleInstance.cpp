/*
 * Decides whether this process is its user's first instance, and carries what later launches were
 * opened with to that one. A launch first tries to forward to a socket at the agreed path; if
 * nobody answers there it binds the path itself and becomes the primary. The exchange is made of
 * text lines: "open " with a URL, or "reopen", closed by "end" and answered with "ok". In the
 * primary, the event loop drives accepting, line reading and delivery, with unfinished input kept
 * per connection. Finished requests wait in a queue until both handlers are set.
 */
#include "Tidewarden/app/SingleInstance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Error.hpp"
#include "platform/log/Log.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::app {

namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "instance");
    return logger;
}

constexpr std::string_view kOpen = "open ";
constexpr std::string_view kReopen = "reopen";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kConfirmed = "ok";
// 4096 bytes of URL plus the 5 of "open " give 4101, the longest line the reader takes, newline
// not counted.
constexpr std::size_t kMaxLineBytes = kMaxForwardedUrlBytes + kOpen.size();
constexpr int kConnectTimeoutMs = 2000;
constexpr int kConfirmTimeoutMs = 5000;

// Strict check: it refuses stray or missing continuation bytes, overlong forms, surrogates and
// codes above 0x10FFFF. Empty text passes.
bool isUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        std::size_t length = byte < 0x80           ? 1
                             : (byte >> 5) == 0x6  ? 2
                             : (byte >> 4) == 0xE  ? 3
                             : (byte >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size()) return false;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. The bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9.
        std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code that needs that many bytes. C0 80 decodes
        // to 0, which is below 0x80, so it is refused as overlong.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Reads errno, so callers that clean up first must put the saved value back before calling it.
std::string systemSentence(const std::string& what) {
    return what + ": " + std::strerror(errno) + ".";
}

// The user id comes from the kernel, not from anything the peer sends. When it cannot be read the
// result is none, which compares unequal to getuid(), so callers treat it as another user.
std::optional<uid_t> peerUser(QLocalSocket& socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                     &credentials, &size) != 0) {
        return std::nullopt;
    }
    return credentials.uid;
}

}  // namespace

std::optional<std::string> forwardedUrlProblem(const std::string& url) {
    if (url.empty()) return "it is empty";
    if (url.size() > kMaxForwardedUrlBytes) {
        return "it is longer than " + std::to_string(kMaxForwardedUrlBytes) + " bytes";
    }
    if (!isUtf8(url)) return "it is not UTF-8 text";
    for (unsigned char c : url) {
        // A newline inside a URL would end its protocol line early and make the rest read as
        // another request. The unsigned type keeps UTF-8 bytes from 0x80 up from counting as
        // negative and so below 0x20.
        if (c < 0x20 || c == 0x7F) return "it holds control characters";
    }
    return std::nullopt;
}

std::optional<std::string> unsafeFolderProblem(const std::filesystem::path& folder) {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is refused as not a folder even if its
    // target would pass.
    if (::lstat(folder.c_str(), &info) != 0) {
        return systemSentence("Cannot look at " + folder.string());
    }
    if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder.";
    if (info.st_uid != ::getuid()) return folder.string() + " belongs to another user.";
    // Any permission bit for group or others is enough to refuse: 0700 passes, 0750 does not.
    if ((info.st_mode & 077) != 0) return "Other users may enter " + folder.string() + ".";
    return std::nullopt;
}

std::filesystem::path instanceSocketFolder() {
    // An unset, empty or relative value is passed over silently; an absolute one that fails the
    // check is logged before falling back.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        auto problem = unsafeFolderProblem(runtime);
        if (!problem) return runtime;
        logger().error(*problem + " Using a folder of our own instead.");
    }
    auto folder =
        std::filesystem::temp_directory_path() / ("tidewarden-" + std::to_string(::getuid()));
    // An existing entry is no error here. Others can create names in the temporary folder too, so
    // the check below decides whether the entry may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Error(systemSentence("Cannot make " + folder.string()));
    }
    if (auto problem = unsafeFolderProblem(folder)) {
        throw Error(*problem + " Tidewarden cannot make sure that it runs only once.");
    }
    return folder;
}

std::filesystem::path instanceSocketPath() {
    return instanceSocketFolder() /
           (std::string(shared::HelperConstants::appBundleIdentifier) + ".instance");
}

SingleInstance::SingleInstance(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // A server exists only in the primary. A launch that forwarded must leave the path alone,
    // since the socket there belongs to the running instance.
    if (server_) {
        server_->close();
        // Ours: it is unlinked so the next launch finds no leftover.
        ::unlink(path_.c_str());
    }
}

// Unacceptable URLs are logged and left out, and do not count towards the limit. If none remain,
// the launch is forwarded as a plain reopen.
SingleInstance::Role SingleInstance::start(const std::vector<std::string>& urls) {
    std::vector<std::string> handed;
    for (const auto& url : urls) {
        if (auto problem = forwardedUrlProblem(url)) {
            logger().error("A URL was left out because " + *problem + ".");
        } else if (handed.size() == kMaxForwardedUrls) {
            logger().error("Only the first " + std::to_string(kMaxForwardedUrls) +
                           " URLs are handed on.");
            break;
        } else {
            handed.push_back(url);
        }
    }

    // Twice: another launch may take the place between our look and our listening.
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat info {};
        if (::lstat(path_.c_str(), &info) == 0) {
            if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
                throw Error(path_.string() +
                            " is not this user's socket. Tidewarden leaves it alone and cannot "
                            "make sure that it runs only once.");
            }
            if (tryForward(handed)) return Role::forwarded;
            // Nobody listens: the socket of an instance that ended without removing it.
            if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
                throw Error(systemSentence("Cannot remove the leftover socket " + path_.string()));
            }
            logger().notice("Replaced a leftover socket of an instance that has ended.");
        } else if (errno != ENOENT) {
            throw Error(systemSentence("Cannot look at " + path_.string()));
        }
        // False means the name was taken in the meantime. The next round then finds that socket
        // and tries to forward to its owner.
        if (listen()) return Role::primary;
    }
    throw Error("Another launch of Tidewarden keeps taking " + path_.string() + ".");
}

// Uses blocking waits, so it works before an event loop runs. False means nobody listens and lets
// start() remove the socket; other failures throw, because removing the socket of a live but slow
// instance would allow two to run.
bool SingleInstance::tryForward(const std::vector<std::string>& urls) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path_.string()));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        auto error = socket.error();
        if (error == QLocalSocket::ConnectionRefusedError ||
            error == QLocalSocket::ServerNotFoundError) {
            return false;
        }
        throw Error("Cannot reach the running Tidewarden: " + socket.errorString().toStdString() +
                    ".");
    }
    // Checked before anything is written, so another user's process receives no URLs.
    if (peerUser(socket) != ::getuid()) {
        throw Error("The instance listening on " + path_.string() + " is not this user's.");
    }
    std::string message;
    if (urls.empty()) {
        message = std::string(kReopen) + "\n";
    } else {
        for (const auto& url : urls) message += std::string(kOpen) + url + "\n";
    }
    message += std::string(kEnd) + "\n";
    socket.write(message.data(), static_cast<qint64>(message.size()));
    bool confirmed = false;
    if (socket.waitForBytesWritten(kConnectTimeoutMs)) {
        // Each wait has its own timeout and ends early when the peer disconnects. Part of a line
        // keeps the loop going; whether a full line came is settled afterwards.
        while (!socket.canReadLine() && socket.waitForReadyRead(kConfirmTimeoutMs)) {
        }
        confirmed = socket.canReadLine() &&
                    socket.readLine().trimmed().toStdString() == std::string(kConfirmed);
    }
    if (!confirmed) {
        throw Error("The running Tidewarden did not confirm what this launch handed to it.");
    }
    return true;
}

bool SingleInstance::listen() {
    // Bound by hand: binding fails when the name is taken, where the server's own way of
    // restricting access would silently replace another instance's socket.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size must stay below that of sun_path to leave room for the terminating zero, which the
    // strcpy below writes.
    if (path_.string().size() >= sizeof address.sun_path) {
        throw Error("The socket path " + path_.string() + " is too long.");
    }
    std::strcpy(address.sun_path, path_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(systemSentence("Cannot make a socket"));
    // The socket file gets its permissions at bind, so the mask must be in place by then. It
    // applies to the whole process and is restored right after.
    mode_t mask = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Saved at once, because the calls before the error is reported may overwrite errno.
    int bindError = errno;
    ::umask(mask);
    if (bound != 0) {
        ::close(fd);
        // The one failure that is reported as false: another launch holds the name, and start()
        // tries again.
        if (bindError == EADDRINUSE) return false;
        errno = bindError;
        throw Error(systemSentence("Cannot listen on " + path_.string()));
    }
    // From here on the socket file is this process's own, so failures below unlink it as well as
    // closing the descriptor.
    if (::listen(fd, 16) != 0) {
        int listenError = errno;
        ::close(fd);
        ::unlink(path_.c_str());
        errno = listenError;
        throw Error(systemSentence("Cannot listen on " + path_.string()));
    }
    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(fd)) {
        ::close(fd);
        ::unlink(path_.c_str());
        server_.reset();
        throw Error("Cannot listen on " + path_.string() + ".");
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Pending sockets are children of the server; this object takes them over.
        socket->setParent(this);
        if (peerUser(*socket) != ::getuid()) {
            logger().error("Refused a connection from another user.");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The entry must exist before the first read, which ignores sockets it does not find here.
        connections_[socket] = {};
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A peer that leaves before "end" loses its unfinished request; nothing of it is
        // delivered. After a finished request the entry is already gone and the erase does
        // nothing.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            connections_.erase(socket);
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected would otherwise sit unread until more
        // came.
        if (socket->bytesAvailable() > 0) read(socket);
    }
}

// Sends no "ok", so the launch at the other end fails instead of believing it was heard. The erase
// invalidates the reader's references, so read() returns straight after calling this.
void SingleInstance::drop(QLocalSocket* socket, const std::string& why) {
    logger().error("Ignored what another launch sent: " + why + ".");
    connections_.erase(socket);
    // Disconnected first so that abort() does not run the handler for a lost connection as well.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

// Bytes may arrive in pieces of any size: they are collected, and complete lines are taken off the
// front. "open a:b\nen" stores the URL and keeps "en" until the rest comes.
void SingleInstance::read(QLocalSocket* socket) {
    auto it = connections_.find(socket);
    if (it == connections_.end()) return;
    QByteArray bytes = socket->readAll();
    it->second.buffer.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    auto& connection = it->second;
    for (;;) {
        auto end = connection.buffer.find('\n');
        if (end == std::string::npos) {
            // Checked without a newline too, so a peer that never ends its line cannot grow the
            // buffer without bound.
            if (connection.buffer.size() > kMaxLineBytes) return drop(socket, "a line too long");
            return;
        }
        if (end > kMaxLineBytes) return drop(socket, "a line too long");
        std::string line = connection.buffer.substr(0, end);
        connection.buffer.erase(0, end + 1);

        if (line.starts_with(kOpen)) {
            if (connection.request.urls.size() == kMaxForwardedUrls) {
                return drop(socket, "too many URLs");
            }
            std::string url = line.substr(kOpen.size());
            // A bad URL is skipped without ending the exchange, so the sender still gets its "ok".
            if (auto problem = forwardedUrlProblem(url)) {
                logger().error("Ignored a forwarded URL because " + *problem + ".");
            } else {
                connection.request.urls.push_back(std::move(url));
            }
        } else if (line == kReopen) {
            connection.request.reopen = true;
        } else if (line == kEnd) {
            // Moved out before the erase, which destroys the entry that the request lives in.
            Request request = std::move(connection.request);
            connections_.erase(it);
            std::string reply = std::string(kConfirmed) + "\n";
            // Confirmed before delivery, so the other launch can end without waiting for the
            // handlers. "ok" means taken over, not carried out.
            socket->write(reply.data(), static_cast<qint64>(reply.size()));
            socket->disconnectFromServer();
            deliver(std::move(request));
            return;
        } else {
            return drop(socket, "an unknown request");
        }
    }
}

void SingleInstance::setHandlers(std::function<void(const std::string&)> handleURL,
                                 std::function<void()> reopen) {
    handleURL_ = std::move(handleURL);
    reopen_ = std::move(reopen);
    // The queue is moved aside first, because deliver() appends to waiting_ again if a handler is
    // still missing. The order of arrival is kept either way.
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& request : waiting) deliver(std::move(request));
}

// Both handlers are needed even for a request that would use one of them. When a request holds
// both kinds, the reopen runs before its URLs.
void SingleInstance::deliver(Request request) {
    if (!handleURL_ || !reopen_) {
        waiting_.push_back(std::move(request));
        return;
    }
    if (request.reopen) reopen_();
    for (const auto& url : request.urls) handleURL_(url);
}

}  // namespace tw::app
