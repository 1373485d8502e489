#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.hpp"

// Frames on the simulated Mac's sockets: a 4-byte big-endian length, then that many bytes of
// UTF-8 JSON. Lengths of 0 or above kMaxFrameBytes are a protocol violation: the reader closes
// the connection rather than trying to resynchronise a byte stream it can no longer trust.
namespace tw::platform::mac {

constexpr std::uint32_t kMaxFrameBytes = 1u << 20;
constexpr std::size_t kFrameHeaderBytes = 4;

class WireError : public tw::Error {
  public:
    using tw::Error::Error;
};

std::string encodeFrame(std::string_view payload);

// For a payload written straight after a header left for it (kFrameHeaderBytes of anything at
// `headerAt`): puts the payload's length into that header. False, with nothing changed, when
// the payload is empty or too large for a frame.
bool sealFrame(std::string& buffer, std::size_t headerAt);

// Blocking helpers for clients. writeFrame throws WireError when the peer is gone; readFrame
// answers none on a clean end of stream before a frame and throws WireError on a short frame,
// a bad length or a time-out (SO_RCVTIMEO on the socket).
void writeFrame(int fd, std::string_view payload);
std::optional<std::string> readFrame(int fd);
// The one frame a request is answered with, as readFrame reads it but in a single read when the
// reply has arrived whole. Only for a connection that carries nothing but replies to its own
// requests: bytes beyond the reply mean the exchange went wrong, and throw WireError.
std::optional<std::string> readReply(int fd);

// Incremental decoder for the daemon's non-blocking connections.
class FrameDecoder {
  public:
    enum class Status { needMore, frame, invalid };

    void feed(const char* data, std::size_t size);
    // Takes the next complete frame into `out`; `invalid` is sticky.
    Status next(std::string& out);
    // Bytes buffered beyond complete frames (a frame cut short when the peer closes).
    std::size_t pending() const { return buffer_.size() - offset_; }

  private:
    std::string buffer_;
    std::size_t offset_ = 0;
    bool invalid_ = false;
};

// Connects a blocking stream socket to a Unix socket path; throws WireError with a sentence
// naming the path (or `shownPath`, where `path` is one only this process understands, such as
// a descriptor's /proc/self/fd entry) when that fails. The receive time-out guards against a
// daemon that stops answering.
int connectUnixSocket(const std::string& path, std::chrono::milliseconds receiveTimeout,
                      const std::string& shownPath = {});

}  // namespace tw::platform::mac
