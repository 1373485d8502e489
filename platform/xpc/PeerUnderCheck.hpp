#pragma once

// The process at the other end of a connection while it is checked: everything of it the check
// reads, opened once while its id still names it, and whether it still lives on.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/fs/UniqueFd.hpp"
#include "platform/proc/ProcessFolder.hpp"
#include "platform/xpc/ImageLayouts.hpp"
#include "platform/xpc/PeerCheck.hpp"
#include "platform/xpc/PeerSignature.hpp"

namespace tw::platform::xpc::peercheck {

class PeerUnderCheck {
  public:
    // Takes hold of the process: a process descriptor of it (from the socket itself where the
    // kernel can give one), its start time, the very file it runs and its /proc folder, maps,
    // status and pagemap, kept open for the later checks.
    PeerUnderCheck(int socketFd, const PeerCredentials& peer);

    // The verdict when the process cannot be checked at all: it has ended, or its code cannot
    // be read (not ours to look into, or gone); none when it can.
    std::optional<PeerVerdict> unreadable() const;

    // Why the process itself, its code's signature aside, may not be heard: of another user than
    // this one's and not started sealed, or (for one of this user's) with loader variables, or
    // traced, or running code other than its executable and root's libraries where their loader
    // put them, or code it wrote itself.
    std::optional<Refusal> untrusted();

    // Whether the process that was read is still the one at the other end: the same start time
    // and executable, alive, and the connection still open.
    bool livesOn() const;

    // `refusal` as a verdict: refused, or gone when the process ended meanwhile.
    PeerVerdict refused(const Refusal& refusal) const;
    PeerVerdict gone() const;
    // The admission: the pin holds the process and what its checks read.
    PeerVerdict admitted();

    const struct stat& executable() const { return exeStat_; }
    int executableFd() const { return exe_.get(); }
    // The executable's path as the kernel has it (for what is said of it).
    std::filesystem::path executablePath() const;

  private:
    int socketFd_;
    PeerCredentials peer_;
    std::string who_;
    UniqueFd pidfd_;
    std::optional<std::uint64_t> started_;
    bool endedAtFirst_ = false;
    UniqueFd exe_;
    int exeError_ = 0;
    struct stat exeStat_ {};
    bool exeOpen_ = false;
    proc::ProcessFolder folder_;
    UniqueFd maps_;
    UniqueFd status_;
    UniqueFd pagemap_;
    // What the admission read: the code map later messages are compared with, where its files
    // lie, and the sizes of memory and code before the map was read.
    CodeMap checked_;
    std::unique_ptr<PlacedImages> images_;
    std::string sizes_;
};

}  // namespace tw::platform::xpc::peercheck
