/*
 * Moves length-prefixed frames over stream sockets in two styles. Blocking callers connect with
 * connectUnixSocket, send with writeFrame, which builds its bytes through encodeFrame, and take
 * the answer with readFrame or readReply; these keep no state of their own between calls.
 * FrameDecoder is instead handed bytes as they arrive and buffers them until next() can cut out a
 * whole frame. Both styles check the length before allocating or waiting for a payload, but a bad
 * one is a WireError in the first and a sticky status in the second.
 */
#include "platform/mac/Wire.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/MacUsers.hpp"

namespace tw::platform::mac {

namespace {

// Most significant byte first: 00 00 01 2c gives 1 * 256 + 44 = 300.
std::uint32_t decodeLength(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Reads exactly `size` bytes; answers the number read before an end of stream.
std::size_t readFully(int fd, char* data, std::size_t size) {
    // A stream read may return fewer bytes than asked for, so the loop resumes at data + done.
    // Errors throw, so a result below size means end of stream and nothing else; callers rely on
    // that.
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, data + done, size - done);
        if (n > 0) {
            done += std::size_t(n);
        } else if (n == 0) {
            return done;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            throw WireError("The simulated Mac did not answer in time");
        } else {
            throw WireError(std::string("Reading from the simulated Mac failed: ") +
                            std::strerror(errno));
        }
    }
    return done;
}

// One read of at most `size` bytes, waiting for the first; answers 0 at the end of the stream.
std::size_t readSome(int fd, char* data, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, data, size);
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            throw WireError("The simulated Mac did not answer in time");
        throw WireError(std::string("Reading from the simulated Mac failed: ") +
                        std::strerror(errno));
    }
}

}  // namespace

std::string encodeFrame(std::string_view payload) {
    // Checked before the narrowing to 32 bits, so that cast cannot lose bits.
    if (payload.empty() || payload.size() > kMaxFrameBytes) {
        throw WireError("Message too large for the simulated Mac's socket");
    }
    auto n = std::uint32_t(payload.size());
    std::string out;
    out.reserve(kFrameHeaderBytes + payload.size());
    out.push_back(char((n >> 24) & 0xff));
    out.push_back(char((n >> 16) & 0xff));
    out.push_back(char((n >> 8) & 0xff));
    out.push_back(char(n & 0xff));
    out.append(payload);
    return out;
}

bool sealFrame(std::string& buffer, std::size_t headerAt) {
    // Keeps the subtraction below from wrapping around. The payload is taken to run to the end of
    // the buffer, so a frame must be sealed before another is appended.
    if (buffer.size() < headerAt + kFrameHeaderBytes) return false;
    const std::size_t size = buffer.size() - headerAt - kFrameHeaderBytes;
    if (size == 0 || size > kMaxFrameBytes) return false;
    // Shifts by 24, 16, 8 and 0 bits. With headerAt 10 and a buffer of 314 bytes the payload is
    // 300, written as 00 00 01 2c.
    for (std::size_t i = 0; i < kFrameHeaderBytes; ++i)
        buffer[headerAt + i] = char((size >> (8 * (kFrameHeaderBytes - 1 - i))) & 0xff);
    return true;
}

void writeFrame(int fd, std::string_view payload) {
    std::string frame = encodeFrame(payload);
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE, and so into a WireError, instead of a
        // SIGPIPE that would by default end the process.
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += std::size_t(n);
        } else if (errno != EINTR) {
            throw WireError(std::string("Writing to the simulated Mac failed: ") +
                            std::strerror(errno));
        }
    }
}

std::optional<std::string> readFrame(int fd) {
    unsigned char header[kFrameHeaderBytes];
    std::size_t got = readFully(fd, reinterpret_cast<char*>(header), sizeof header);
    if (got == 0) return std::nullopt;
    if (got < sizeof header) throw WireError("The simulated Mac closed the connection mid-frame");
    std::uint32_t length = decodeLength(header);
    if (length == 0 || length > kMaxFrameBytes) {
        throw WireError("The simulated Mac sent a frame of invalid length");
    }
    std::string payload(length, '\0');
    if (readFully(fd, payload.data(), length) < length) {
        throw WireError("The simulated Mac closed the connection mid-frame");
    }
    return payload;
}

std::optional<std::string> readReply(int fd) {
    // Large enough for every reply but the biggest registry and power-source ones.
    char first[16 * 1024];
    // May read past the header, which works only because nothing but this reply should follow:
    // surplus bytes could not be handed back to a later call.
    std::size_t got = readSome(fd, first, sizeof first);
    if (got == 0) return std::nullopt;
    // The first read can end inside the header. With got at 1, three more bytes are fetched; got
    // itself is unchanged, so the max below raises it to 4.
    if (got < kFrameHeaderBytes &&
        got + readFully(fd, first + got, kFrameHeaderBytes - got) < kFrameHeaderBytes) {
        throw WireError("The simulated Mac closed the connection mid-frame");
    }
    got = std::max(got, kFrameHeaderBytes);
    const std::uint32_t length = decodeLength(reinterpret_cast<const unsigned char*>(first));
    if (length == 0 || length > kMaxFrameBytes) {
        throw WireError("The simulated Mac sent a frame of invalid length");
    }
    const std::size_t have = got - kFrameHeaderBytes;
    // Also keeps the copy inside payload and length - have from wrapping. For a 20000-byte reply
    // whose first read fills the buffer, have is 16380 and 3620 bytes are still fetched.
    if (have > length) throw WireError("The simulated Mac sent more than the reply it owed");
    std::string payload(length, '\0');
    std::memcpy(payload.data(), first + kFrameHeaderBytes, have);
    if (have < length && readFully(fd, payload.data() + have, length - have) < length - have) {
        throw WireError("The simulated Mac closed the connection mid-frame");
    }
    return payload;
}

void FrameDecoder::feed(const char* data, std::size_t size) {
    if (invalid_) return;
    // Drop consumed bytes now and then so a long-lived connection does not grow its buffer.
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    } else if (offset_ > 64 * 1024) {
        // The unread tail moves to the front, so offset_ has to return to 0 with it.
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(data, size);
}

// One feed can complete several frames, so a caller drains them by calling until needMore. That
// status leaves offset_ at the header, which is decoded again next time.
FrameDecoder::Status FrameDecoder::next(std::string& out) {
    if (invalid_) return Status::invalid;
    if (pending() < kFrameHeaderBytes) return Status::needMore;
    auto length = decodeLength(reinterpret_cast<const unsigned char*>(buffer_.data() + offset_));
    if (length == 0 || length > kMaxFrameBytes) {
        invalid_ = true;
        buffer_.clear();
        offset_ = 0;
        return Status::invalid;
    }
    if (pending() < kFrameHeaderBytes + length) return Status::needMore;
    out.assign(buffer_, offset_ + kFrameHeaderBytes, length);
    offset_ += kFrameHeaderBytes + length;
    return Status::frame;
}

int connectUnixSocket(const std::string& target, std::chrono::milliseconds receiveTimeout,
                      const std::string& shownPath) {
    const std::string& path = shownPath.empty() ? target : shownPath;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= leaves room for the terminating NUL copied below: with the 108 bytes Linux gives
    // sun_path, a path of 107 fits and one of 108 is refused.
    if (target.size() >= sizeof address.sun_path) {
        throw WireError("Socket path too long: " + path);
    }
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw WireError(std::string("Could not create a socket: ") + std::strerror(errno));
    // 1500 ms becomes 1 s and 500000 us. Zero or less sets no limit, so a read may then wait
    // indefinitely.
    if (receiveTimeout.count() > 0) {
        timeval tv{};
        tv.tv_sec = receiveTimeout.count() / 1000;
        tv.tv_usec = (receiveTimeout.count() % 1000) * 1000;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first because close() may overwrite errno.
        int err = errno;
        ::close(fd);
        throw WireError("The simulated Mac is not running (" + path + ": " + std::strerror(err) +
                        ")");
    }
    // Whoever can put a socket at this path could answer for the Mac (a battery of their making,
    // writes swallowed): only a server run by the Mac's root, or by root, is the Mac's daemon.
    // One run by this process's own user can do nothing the user could not do anyway.
    ucred server{};
    socklen_t length = sizeof server;
    // The kernel reports these credentials, not the server's own messages, and they are checked
    // before the descriptor is returned, so no request goes to a refused server.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0) {
        int err = errno;
        ::close(fd);
        throw WireError("Could not tell who serves " + path + ": " + std::strerror(err));
    }
    if (server.uid != 0 && !isMacRoot(server.uid) && server.uid != ::geteuid()) {
        ::close(fd);
        throw WireError("The socket " + path + " is served by user " + std::to_string(server.uid) +
                        ", not by the simulated Mac; refusing to talk to it");
    }
    // The caller now owns the descriptor and must close it.
    return fd;
}

}  // namespace tw::platform::mac
