#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time/Date.hpp"

// The simulated Mac's clock as its daemon publishes it for every program on the Mac: a small file
// on the Mac's disk that says where the Mac's time stood at one moment of this machine's steady
// time and how fast it runs from there. Readers work the Mac's time out from their own steady
// clock, so reading it costs no request; the daemon replaces the file whenever the line changes
// (a new speed, manual time, an advance).
namespace tw::platform::mac {

// Where the file lives on the Mac's disk, beside the daemon's socket.
constexpr std::string_view kMacClockMacPath = "/var/run/macsim.clock";
// Larger files are not ours; nothing is read past this.
constexpr std::size_t kMacClockFileMaxBytes = 4096;

struct MacClockLine {
    // This machine's steady time (CLOCK_MONOTONIC, which every process shares) at the base.
    std::chrono::steady_clock::time_point hostBase;
    // The Mac's steady time at the base.
    std::chrono::steady_clock::time_point macBase;
    // The Mac's date at the base: the Mac's calendar runs at the Mac's speed too.
    Date dateBase;
    // Mac seconds per host second; ignored while manual.
    double speed = 1.0;
    // Manual time (tests) or paused: the Mac's time stands at macBase until the next line.
    bool manual = false;
    // Grows with every line one daemon publishes.
    std::uint64_t generation = 0;
    // The daemon that publishes it: a line left behind by a daemon that was killed is not
    // followed.
    std::int64_t daemonPid = 0;

    bool operator==(const MacClockLine&) const = default;

    // The Mac's steady time and date at this machine's steady time `host`.
    std::chrono::steady_clock::time_point macTime(std::chrono::steady_clock::time_point host) const;
    Date date(std::chrono::steady_clock::time_point host) const;
};

std::string encodeMacClockLine(const MacClockLine& line);
// The line in `text`, or none with `problem` set to a phrase ("speed is not a positive number").
// Whether its daemon still runs is for the reader to judge.
std::optional<MacClockLine> parseMacClockLine(std::string_view text, std::string& problem);

// Replaces `hostFile` with `line` in one step (written beside, then renamed over), readable by
// everyone and writable only by its owner. Throws tw::Error with a sentence on failure.
void publishMacClockLine(const std::filesystem::path& hostFile, const MacClockLine& line);

}  // namespace tw::platform::mac
