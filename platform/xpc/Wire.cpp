#include "platform/xpc/Wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tw::platform::xpc::wire {

namespace {

// Reads exactly `size` bytes; endOfStream only when the stream ends before the first byte.
ReadResult readExactly(int fd, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadResult::failed;
        if (n == 0) return done == 0 ? ReadResult::endOfStream : ReadResult::failed;
        done += static_cast<std::size_t>(n);
    }
    return ReadResult::frame;
}

}  // namespace

ReadResult readFrame(int fd, std::string& payload, std::size_t maxSize) {
    unsigned char header[4];
    auto r = readExactly(fd, reinterpret_cast<char*>(header), sizeof header);
    if (r != ReadResult::frame) return r;
    std::uint32_t length = static_cast<std::uint32_t>(header[0]) << 24 | static_cast<std::uint32_t>(header[1]) << 16 |
                           static_cast<std::uint32_t>(header[2]) << 8 | static_cast<std::uint32_t>(header[3]);
    if (length == 0 || length > maxSize) return ReadResult::oversized;
    payload.resize(length);
    r = readExactly(fd, payload.data(), length);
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
