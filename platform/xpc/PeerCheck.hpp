#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/security/Requirement.hpp"
#include "platform/xpc/CodeVerdicts.hpp"

namespace tw::platform::xpc {

// The process at the other end of a Unix socket, as the kernel recorded it when the connection
// was made, or the sender of one message as the kernel recorded it when the message was sent.
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const PeerCredentials&) const = default;
};

std::optional<PeerCredentials> peerCredentials(int socketFd);

// Asks the kernel to name the sender of everything later written to the socket (each read then
// carries the credentials of the process that wrote it). Set before the peer can write.
void passCredentials(int socketFd);

// Where a process's executable memory comes from, in the order its memory map lists it: the
// device and inode of the file behind each executable mapping ({0, 0} for memory that no file
// backs). Two equal maps mean the process has mapped no code since; any change (a library loaded
// or unloaded, memory made executable) makes them differ. Cheap to take and to compare, so that
// every message can tell whether its sender has to be checked again.
struct CodeMap {
    std::vector<std::pair<dev_t, ino_t>> mappings;

    bool operator==(const CodeMap&) const = default;
};

// The process that was admitted at the other end of a connection, held so that every message can
// be traced back to it: its id, its user, a process descriptor (so that its id cannot silently
// come to mean another process), the executable it was admitted with and the code it had mapped
// when it was last checked.
class PeerPin {
  public:
    // `maps` is an open /proc/<pid>/maps of the process (taken over), `checked` the code map its
    // last check passed.
    PeerPin(PeerCredentials peer, int pidfd, dev_t executableDevice, ino_t executableInode,
            int maps, CodeMap checked);
    ~PeerPin();
    PeerPin(const PeerPin&) = delete;
    PeerPin& operator=(const PeerPin&) = delete;

    const PeerCredentials& peer() const { return peer_; }

    // Why a message the kernel says `sender` wrote does not come from the admitted process (none
    // when it does): another process or user, no credentials at all, the admitted process has
    // ended, or it runs another executable now.
    std::optional<std::string> strangerIn(const std::optional<PeerCredentials>& sender) const;

    // Why the admitted process may no longer be heard (none when it may): code loaded after its
    // check can drive it as well as its own. Each call first reads the process's memory sizes
    // (one small read); while they stay as they were, no mapping was added or removed and no
    // private memory changed between writable and not, so its code is as it was. Otherwise it
    // compares the process's code map with the one last checked; only when they differ is the
    // process checked again, with the same checks as at admission (loader variables, a
    // debugger, foreign code), and a process that passes is remembered with its new map. Call
    // once per message, after strangerIn.
    std::optional<std::string> changedCodeIn() const;

    // How many times the process was checked again since its admission.
    std::uint64_t rechecks() const;

  private:
    PeerCredentials peer_;
    int pidfd_;
    dev_t device_;
    ino_t inode_;
    int maps_;
    int statm_;  // /proc/<pid>/statm of the process, opened with the pin
    mutable std::mutex codeMutex_;
    // The process's memory sizes (all mappings, data) when its code map was last taken.
    mutable std::optional<std::pair<unsigned long, unsigned long>> sizes_;
    mutable CodeMap checked_;
    mutable std::string mapsText_;  // the last read of the map, its buffer kept for the next
    mutable std::uint64_t rechecks_ = 0;
};

struct PeerVerdict {
    enum class Kind {
        satisfied,
        // The peer went away while it was checked (or was already dying): nobody to judge.
        gone,
        refused,
    };
    Kind kind = Kind::satisfied;
    std::string reason;  // why, unless satisfied
    // The admitted process, when satisfied.
    std::shared_ptr<const PeerPin> pin;
    // Why it was refused, in words the refused peer is told (it is about its own process and
    // code, nothing of the checker's): "it is being traced by process 77". Empty when the check
    // did not say; the peer is then told only that it does not satisfy the requirement.
    std::string toldPeer;
};

// Bounds of one check: a peer chooses its executable, so it must not be able to hold the checker
// up with a huge one.
struct PeerCheckLimits {
    static constexpr std::uint64_t kMaxExecutableSize = 256ull << 20;
    static constexpr std::chrono::seconds kTimeLimit{10};

    std::uint64_t maxExecutableSize = kMaxExecutableSize;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kTimeLimit;
};

// Checks the process at the other end of the socket and the code it runs (its executable as the
// kernel has it) against `requirement`.
//
// Besides the code's signature, the process itself must be what it seems: not started with
// loader variables that add or replace libraries (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH and the
// other LD_ variables), not traced by a debugger, and with no executable memory but its own
// signed executable and root's system libraries that nobody else can write (library
// validation).
//
// A process id can be reused once its process has ended, so the check makes sure that the
// process it read the code of is the one at the other end: it holds a process descriptor of the
// peer (from the socket itself where the kernel can give one), compares the process's start time
// and executable before and after reading its code, and confirms afterwards that the process
// still lives and the connection is still open. A peer that fails those is gone, not refused.
//
// The process half of the check (everything but the code's signature) is the one the pin repeats
// whenever the process's code map changes after its admission (PeerPin::changedCodeIn).
//
// With `verdicts`, the signature of an executable whose identity (ExecutableIdentity) was judged
// before is not read again: its verdict is taken from there, and a new one is put there. A peer
// whose executable is known to fail is refused before anything else of it is read.
//
// A peer whose process this process may not read (another user's) is refused with a sentence
// saying so, not taken for gone.
PeerVerdict checkPeerCode(int socketFd, const PeerCredentials& peer,
                          const security::Requirement& requirement,
                          const PeerCheckLimits& limits = {}, CodeVerdicts* verdicts = nullptr);

// checkPeerCode without the code's signature: only the process is checked. For programs that
// carry no signature and play both ends of a link, as tests and benchmarks do; never for a peer
// that must be a particular program.
PeerVerdict checkPeerProcess(int socketFd, const PeerCredentials& peer);

}  // namespace tw::platform::xpc
