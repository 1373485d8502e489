#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Framing of the service link: each message is a 32-bit big-endian length followed by that many
// bytes of JSON. A frame longer than the cap (or empty) is a protocol violation; the reader stops
// before reading its body.
namespace tw::platform::xpc::wire {

inline constexpr std::size_t kMaxFrameSize = 64 * 1024;

enum class ReadResult { frame, endOfStream, oversized, failed };

ReadResult readFrame(int fd, std::string& payload, std::size_t maxSize = kMaxFrameSize);

// Writes one frame; false when the socket failed.
bool writeFrame(int fd, std::string_view payload);

}  // namespace tw::platform::xpc::wire
