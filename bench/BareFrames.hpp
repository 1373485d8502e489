#pragma once

// The floor the link benchmarks measure against: frames of a 4-byte big-endian length and their
// bytes over a plain Unix socket, with nothing done in between. The peer is a thread of the
// benchmark, so whatever load the machine carries weighs on both figures alike.

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace tw::bench {

inline bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Two reads, as a naive reader takes it: the length, then the bytes. False at the end.
inline bool readBareFrame(int fd, std::string& frame) {
    unsigned char header[4];
    if (!readAll(fd, reinterpret_cast<char*>(header), 4)) return false;
    frame.resize(std::size_t(header[0]) << 24 | std::size_t(header[1]) << 16 |
                 std::size_t(header[2]) << 8 | header[3]);
    return readAll(fd, frame.data(), frame.size());
}

inline void writeBareFrame(int fd, const std::string& frame) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[std::size_t(i)] = char(frame.size() >> (24 - 8 * i));
    out += frame;
    if (::write(fd, out.data(), out.size()) != ssize_t(out.size())) std::abort();
}

// A plain Unix-socket echo: each frame is answered by a frame of a fixed size, nothing else.
class BareEcho {
  public:
    explicit BareEcho(std::size_t replyBytes) : reply_(replyBytes, 'r') {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        near_ = fds[0];
        far_ = fds[1];
        thread_ = std::thread([this] {
            std::string frame;
            while (readBareFrame(far_, frame)) writeBareFrame(far_, reply_);
        });
    }
    ~BareEcho() {
        ::shutdown(near_, SHUT_RDWR);
        thread_.join();
        ::close(near_);
        ::close(far_);
    }
    BareEcho(const BareEcho&) = delete;
    BareEcho& operator=(const BareEcho&) = delete;

    // One round trip of `request`, in microseconds.
    double roundTrip(const std::string& request) {
        const auto start = std::chrono::steady_clock::now();
        writeBareFrame(near_, request);
        readBareFrame(near_, answer_);
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count();
    }

  private:
    std::string reply_;
    std::string answer_;
    int near_ = -1;
    int far_ = -1;
    std::thread thread_;
};

inline double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = std::size_t(p * double(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The one-minute load average, -1 when unknown.
inline double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace tw::bench
