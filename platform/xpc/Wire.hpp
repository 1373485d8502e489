#pragma once

#include <cstddef>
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

// `nothing`: asked not to wait, and no byte of a frame was there.
enum class ReadResult { frame, endOfStream, oversized, failed, nothing };

// With `senders`, every piece of the frame the kernel hands over adds the credentials of the
// process that wrote it (none for a piece that came without: the socket does not pass them).
// Without `wait`, a frame not yet begun gives `nothing` at once; one begun is read to its end.
ReadResult readFrame(int fd, std::string& payload, std::size_t maxSize = kMaxFrameSize,
                     std::vector<std::optional<PeerCredentials>>* senders = nullptr,
                     bool wait = true);

// Writes one frame; false when the socket failed.
bool writeFrame(int fd, std::string_view payload);

}  // namespace tw::platform::xpc::wire
