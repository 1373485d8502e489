#include "platform/xpc/Wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tw::platform::xpc::wire {

namespace {

using Senders = std::vector<std::optional<PeerCredentials>>;

// One read, noting who wrote what it got when asked to.
ssize_t receive(int fd, char* out, std::size_t size, Senders* senders, int flags) {
    if (senders == nullptr) return ::recv(fd, out, size, flags);
    iovec io{out, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | flags);
    if (n <= 0) return n;
    std::optional<PeerCredentials> sender;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred cred{};
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            sender = PeerCredentials{cred.pid, cred.uid, cred.gid};
        }
    }
    senders->push_back(sender);
    return n;
}

// Reads exactly `size` bytes; endOfStream only when the stream ends before the first byte.
ReadResult readExactly(int fd, char* out, std::size_t size, Senders* senders, bool wait = true) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n =
            receive(fd, out + done, size - done, senders, wait || done > 0 ? 0 : MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ReadResult::nothing;
        if (n < 0) return ReadResult::failed;
        if (n == 0) return done == 0 ? ReadResult::endOfStream : ReadResult::failed;
        done += static_cast<std::size_t>(n);
    }
    return ReadResult::frame;
}

}  // namespace

ReadResult readFrame(int fd, std::string& payload, std::size_t maxSize, Senders* senders,
                     bool wait) {
    unsigned char header[4];
    auto r = readExactly(fd, reinterpret_cast<char*>(header), sizeof header, senders, wait);
    if (r != ReadResult::frame) return r;
    std::uint32_t length =
        static_cast<std::uint32_t>(header[0]) << 24 | static_cast<std::uint32_t>(header[1]) << 16 |
        static_cast<std::uint32_t>(header[2]) << 8 | static_cast<std::uint32_t>(header[3]);
    if (length == 0 || length > maxSize) return ReadResult::oversized;
    payload.resize(length);
    r = readExactly(fd, payload.data(), length, senders);
    return r == ReadResult::endOfStream ? ReadResult::failed : r;
}

bool writeFrame(int fd, std::string_view payload) {
    if (payload.empty() || payload.size() > kMaxFrameSize) return false;
    auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(4 + payload.size());
    frame.push_back(static_cast<char>(length >> 24));
    frame.push_back(static_cast<char>(length >> 16));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length));
    frame.append(payload);
    std::size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tw::platform::xpc::wire
