// The service link's framing, fed whatever a peer may write: every frame the readers hand on is
// within the size bound, writes back as the same bytes, and names its sender when the socket
// passes credentials; the reader that keeps bytes beyond a frame agrees with the exact one.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/Wire.hpp"

namespace wire = tw::platform::xpc::wire;
using tw::platform::xpc::PeerCredentials;

namespace {

// Everything the kernel takes without a reader (a socket's buffer is far larger).
constexpr std::size_t kMaxInput = 96 * 1024;

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

void writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) std::abort();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    // The first byte picks how the reader is used: with or without the senders' credentials.
    const bool withSenders = (data[0] & 1) != 0;
    ++data;
    --size;

    // Both readers of the link, the exact one and the one that keeps what it read beyond a frame,
    // must hand on the same frames and stop the same way.
    auto readAll = [&](bool keeping) {
        std::vector<std::pair<wire::ReadResult, std::string>> out;
        SocketPair link;
        if (withSenders) tw::platform::xpc::passCredentials(link.fds[1]);
        writeAll(link.fds[0], data, size);
        ::shutdown(link.fds[0], SHUT_WR);

        const PeerCredentials self{::getpid(), ::getuid(), ::getgid()};
        wire::FrameReader reader;
        std::size_t consumed = 0;
        for (;;) {
            std::string payload;
            std::vector<std::optional<PeerCredentials>> senders;
            auto* named = withSenders ? &senders : nullptr;
            auto r = keeping ? reader.read(link.fds[1], payload, named)
                             : wire::readFrame(link.fds[1], payload, wire::kMaxFrameSize, named);
            out.emplace_back(r, r == wire::ReadResult::frame ? payload : std::string());
            if (r != wire::ReadResult::frame) {
                // The stream ends cleanly only between frames.
                if (r == wire::ReadResult::endOfStream && consumed != size) std::abort();
                break;
            }
            if (payload.empty() || payload.size() > wire::kMaxFrameSize) std::abort();
            consumed += 4 + payload.size();
            if (consumed > size) std::abort();
            if (withSenders) {
                if (senders.empty()) std::abort();
                for (const auto& sender : senders) {
                    if (!sender || sender->pid != self.pid || sender->uid != self.uid) std::abort();
                }
            }
            // What was read writes back as the same frame.
            SocketPair echo;
            if (!wire::writeFrame(echo.fds[0], payload)) std::abort();
            std::string back;
            if (wire::readFrame(echo.fds[1], back) != wire::ReadResult::frame || back != payload)
                std::abort();
        }
        return out;
    };
    if (readAll(false) != readAll(true)) std::abort();
    return 0;
}
