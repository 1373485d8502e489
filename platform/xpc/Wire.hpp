#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xpc/PeerCheck.hpp"

// Framing of the service link: each message is a 32-bit big-endian length followed by that many
// bytes of JSON. A frame longer than the cap (or empty) is a protocol violation; the reader stops
// before reading its body.
namespace tw::platform::xpc::wire {

inline constexpr std::size_t kMaxFrameSize = 64 * 1024;

// `nothing`: asked not to wait, and no byte of a frame was there. `late`: a frame begun did not
// arrive whole within the reader's time limit.
enum class ReadResult { frame, endOfStream, oversized, failed, nothing, late };

using Senders = std::vector<std::optional<PeerCredentials>>;

// Reads exactly one frame and not a byte more, so the socket can be handed on afterwards (the
// admission, before a connection's reader takes the socket over).
// With `senders`, every piece of the frame the kernel hands over adds the credentials of the
// process that wrote it (none for a piece that came without: the socket does not pass them).
// Without `wait`, a frame not yet begun gives `nothing` at once; one begun is read to its end.
ReadResult readFrame(int fd, std::string& payload, std::size_t maxSize = kMaxFrameSize,
                     Senders* senders = nullptr, bool wait = true);

// The reader of one socket: it asks the kernel for as much as has arrived and keeps what goes
// beyond the current frame, so a frame that arrived whole costs one read and frames that arrived
// together cost one between them. Whoever reads the socket owns it, and every read of that socket
// goes through it (bytes it keeps are no longer in the socket).
//
// `read` keeps readFrame's rules: a length of 0 or above the cap is refused as soon as it is known,
// without reading on; endOfStream only between frames; without `wait`, `nothing` only when no
// byte of a new frame is there (buffered or in the socket), and a frame begun is read to its end.
//
// With `senders` (give it on every read of a socket or on none), a frame is reported with the
// sender of every piece the kernel handed over that holds any of its bytes, including a piece
// read earlier together with the end of the frame before.
class FrameReader {
  public:
    explicit FrameReader(std::size_t maxSize = kMaxFrameSize) : maxSize_(maxSize) {}

    // How long a frame may take from its first byte to its last (none: no limit). A peer that
    // trickles a frame a byte at a time would otherwise hold its reader for as long as it likes.
    void setWholeWithin(std::optional<std::chrono::milliseconds> limit) { wholeWithin_ = limit; }

    ReadResult read(int fd, std::string& payload, Senders* senders = nullptr, bool wait = true);

    // Whether the next read answers from what is kept, without asking the kernel: a whole frame
    // or a length to refuse.
    bool ready() const;
    // Whether any byte of a frame not yet read is kept.
    bool holdsBytes() const { return begin_ < end_; }

    // Forgets everything kept, for a new socket.
    void clear();

  private:
    // What one read from the kernel brought, by where it ends in the stream.
    struct Piece {
        std::size_t end;  // stream offset just past its last byte
        std::optional<PeerCredentials> sender;
    };

    // The length announced by the kept header, if four bytes of it are kept.
    std::optional<std::size_t> announced() const;
    // One read of at least `atLeast` bytes of room; its result as recv's.
    long receive(int fd, std::size_t atLeast, bool withSenders, bool wait);
    // Whether the socket has something to read before the current frame's time is up.
    bool arrivesInTime(int fd) const;

    std::size_t kept() const { return end_ - begin_; }
    // Moves the kept bytes to the front, with room for `room` more after them.
    void makeRoom(std::size_t room);

    std::size_t maxSize_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;     // index of the first kept byte
    std::size_t end_ = 0;       // index just past the last kept byte
    std::size_t base_ = 0;      // stream offset of buffer_[0]
    std::deque<Piece> pieces_;  // those holding kept bytes, oldest first
    std::optional<std::chrono::milliseconds> wholeWithin_;
    // When the first kept byte arrived (or the read that brought it).
    std::chrono::steady_clock::time_point frameBegan_{};
    std::chrono::steady_clock::time_point lastReceive_{};
};

// Writes one frame; false when the socket failed.
bool writeFrame(int fd, std::string_view payload);

}  // namespace tw::platform::xpc::wire
