#pragma once

#include <sys/types.h>

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc {

// One run of a program in a process: the process (its user, id and start time, which together
// never name another process) and the executable it runs (device and inode of the file its last
// exec opened; running another program changes it, and changing the file's mode or contents does
// not change what the process already runs).
struct ProcessRun {
    uid_t user = 0;
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    dev_t device = 0;
    ino_t inode = 0;

    // The run of the process at the other end of a connection as it is now; none when it has
    // ended or cannot be looked at.
    static std::optional<ProcessRun> of(const PeerCredentials& peer);
    auto operator<=>(const ProcessRun&) const = default;
};

// Refusals of processes that were checked, remembered by their run, so that a refused process
// knocking again and again is refused without being checked again. A refusal is about the process
// as it was checked, and a process can change what a refusal found (a debugger that detaches): it
// is remembered for a while, not for good. Only a verdict on the process belongs here, not that it
// could not be checked (in time, or at all). Safe to use from several threads.
class RefusedProcesses {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds kRememberedFor{30};
    // Refusals remembered at once, of one user and of all; beyond either the oldest (of that
    // user, else of all) is forgotten.
    static constexpr std::size_t kRememberedPerUser = 64;
    static constexpr std::size_t kRemembered = 1024;

    struct Refusal {
        std::string reason;
        std::string toldPeer;
    };

    std::optional<Refusal> find(const ProcessRun& run, TimePoint now);
    void remember(const ProcessRun& run, Refusal refusal, TimePoint now);
    void clear();

  private:
    struct Entry {
        Refusal refusal;
        TimePoint at;
    };
    void forgetOldest(bool sameUser, uid_t user);

    std::mutex mutex_;
    std::map<ProcessRun, Entry> entries_;
};

}  // namespace tw::platform::xpc
