#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// One executable mapping of a process, as its memory map lists it: where it lies, what it may
// do, and where in which file it starts ({0, 0} for memory that no file backs).
struct CodeMapping {
    static constexpr unsigned kReadable = 0x1;
    static constexpr unsigned kWritable = 0x2;
    static constexpr unsigned kExecutable = 0x4;
    static constexpr unsigned kShared = 0x8;

    std::uint64_t start = 0;
    std::uint64_t end = 0;
    unsigned flags = 0;
    std::uint64_t offset = 0;
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const CodeMapping&) const = default;
};

// Where a process's executable memory comes from, in the order its memory map lists it. Two
// equal maps mean the process has mapped no code since and changed the rights of none; any change
// (a library loaded or unloaded, memory made executable, a mapping made writable and executable
// again) makes them differ, in the mappings that changed. Cheap to take and to compare, so that
// every message can tell which mappings of its sender have to be judged again.
struct CodeMap {
    std::vector<CodeMapping> mappings;

    bool operator==(const CodeMap&) const = default;
};

// Where the programs and libraries a process runs lie in its memory, as their loader put them:
// each one's loadable pieces, where it was placed, and which of its relocated read-only pages
// the process had written by the time it was last looked at.
struct PlacedImages;

// The process that was admitted at the other end of a connection, held so that every message can
// be traced back to it: its id, its user, a process descriptor (so that its id cannot silently
// come to mean another process), the executable it was admitted with and the code it had mapped
// when it was last checked.
class PeerPin {
  public:
    // Mappings of memory a process may have to be checked at all: several times what an
    // application has. Its map is read a line at a time, never whole.
    static constexpr std::size_t kMaxMappings = 4096;

    // `folder`, `maps`, `status` and `pagemap` are the process's open /proc/<pid> folder, maps,
    // status and pagemap (taken over), `checked` the code map its last check passed and `images`
    // where that map's files lie. `sealed`: the process was started sealed (secure execution, so
    // that no other process of its user could ever open its memory or trace it); `sizes` the
    // sizes of its memory and code in its status from before that check read its map.
    PeerPin(PeerCredentials peer, int pidfd, dev_t executableDevice, ino_t executableInode,
            int folder, int maps, int status, int pagemap, CodeMap checked,
            std::unique_ptr<PlacedImages> images, bool sealed, std::string sizes);
    ~PeerPin();
    PeerPin(const PeerPin&) = delete;
    PeerPin& operator=(const PeerPin&) = delete;

    const PeerCredentials& peer() const { return peer_; }

    // Why a message the kernel says `sender` wrote does not come from the admitted process (none
    // when it does): another process or user, no credentials at all, the admitted process has
    // ended, or it runs another executable now.
    std::optional<std::string> strangerIn(const std::optional<PeerCredentials>& sender) const;

    // Why the admitted process may no longer be heard (none when it may): a debugger is attached
    // to it, or code loaded or written after its check can drive it as well as its own. Each
    // call reads the process's status (is it traced?). Its code map is compared with the one
    // last checked: only mappings that are new or changed are judged, with the same rules as at
    // admission (its own executable or a file only root can change, in folders only root can
    // change, each mapped where its loader puts it). Then the programs and libraries it runs are
    // looked at page by page, their code and read-only data: one the process wrote to (a
    // private copy of a page, whether it made the mapping writable again or wrote through its
    // own memory file) is refused, though its line in the map may read as before; relocated
    // read-only data only for pages written since admission. A process that passes is
    // remembered with its new map.
    //
    // For a sealed process, which no other process of its user can write to or trace, and which
    // stays non-dumpable, each message reads only its status: a debugger, whether it is still
    // non-dumpable, and the sizes of its memory and code (VmSize, VmExe, VmLib). The map and the
    // pages are looked at again only when a size changed. So a sealed process's code mapped in
    // place of code of the same size (root's code at another place, memory no file backs, a
    // memfd), or written and put back, is not seen: what does that is code already running in
    // it, which could undo its traces before any look just as well. The sealed start is the
    // boundary that keeps its user's code out; this look is a second line. Every other process
    // pays for the whole look at every message. Call once per message, after strangerIn.
    std::optional<std::string> changedCodeIn() const;

    // How many times the process's code map changed since its admission.
    std::uint64_t rechecks() const;
    // How many messages were judged by a whole look at the map and the pages.
    std::uint64_t wholeLooks() const;

  private:
    PeerCredentials peer_;
    int pidfd_;
    dev_t device_;
    ino_t inode_;
    int folder_;
    int maps_;
    int status_;
    int pagemap_;
    mutable std::mutex codeMutex_;
    mutable CodeMap checked_;
    mutable std::unique_ptr<PlacedImages> images_;
    const bool sealed_;
    // The sizes of memory and code in the status at the last whole look (a sealed process's).
    mutable std::string sizes_;
    mutable std::uint64_t rechecks_ = 0;
    mutable std::uint64_t wholeLooks_ = 0;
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

// Why the kernel's record of a process's start (the auxiliary vector of its exec, as
// /proc/<pid>/auxv holds it) says it was not started sealed, by the one rule the application
// checks its own start with (process::unsealedStart); none when it was.
std::optional<std::string> unsealedStartIn(std::string_view auxv);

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
// Besides the code's signature, the process itself must be what it seems. A process of another
// user than this one's must have been started sealed (unsealedStartIn, from the kernel's own
// record), with its memory closed to its user and an executable of root's in folders only root
// can change; what its environment says is not judged, as its loader ignored it. A process of this
// process's own user (who could trace this process anyway) must not have been started with
// loader variables that add or replace libraries (LD_PRELOAD, LD_AUDIT, LD_LIBRARY_PATH and the
// other LD_ variables). Either must not be traced by a debugger, and with no executable memory but
// its own signed executable and root's system libraries that nobody else can write, in folders only
// root can change (library validation), and none of it written by the process itself (no page of
// its own in a mapping of a file).
//
// A process id can be reused once its process has ended, so the check makes sure that the
// process it read the code of is the one at the other end: it holds a process descriptor of the
// peer (from the socket itself where the kernel can give one), compares the process's start time
// and executable before and after reading its code, and confirms afterwards that the process
// still lives and the connection is still open. A peer that fails those is gone, not refused.
//
// The pin repeats the debugger and code checks at every message after the admission
// (PeerPin::changedCodeIn; for a sealed client, only as far as its status shows a change).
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
