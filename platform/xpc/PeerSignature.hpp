#pragma once

// The signature part of a peer's check: its executable's verdict, remembered or found by reading
// and hashing the file within its user's share.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/security/Requirement.hpp"
#include "platform/xpc/CodeVerdicts.hpp"
#include "platform/xpc/PeerCheck.hpp"

namespace tw::platform::xpc::peercheck {

// Why a peer is refused: the sentence for this side, and the words the peer is told.
struct Refusal {
    std::string reason;
    std::string told;
};

class SignatureCheck {
  public:
    // `requirement` none: nothing to judge (checkPeerProcess). `exe`: the executable the peer
    // runs, as it was opened.
    SignatureCheck(const PeerCredentials& peer, const security::Requirement* requirement,
                   const PeerCheckLimits& limits, CodeVerdicts* verdicts, const struct stat& exe);

    // The refusal remembered for this executable (none when it is not known to fail): a client
    // that keeps knocking with it costs no more than this, before anything else of it is read.
    std::optional<Refusal> remembered() const;

    // Judges the executable open as `exeFd` (shown as `shownAs`) unless its verdict is
    // remembered. One hash of a user's code at a time: a client that finds another of its user's
    // being hashed waits for it, and finds its verdict there when it was the same executable.
    // Only code whose trailer could satisfy the requirement is hashed, within its user's share.
    // None when the code satisfies the requirement, or there is none.
    std::optional<Refusal> judge(int exeFd, const std::filesystem::path& shownAs);

  private:
    const PeerCredentials& peer_;
    const security::Requirement* requirement_;
    const PeerCheckLimits& limits_;
    CodeVerdicts* verdicts_;  // only with a requirement
    ExecutableIdentity identity_;
    std::optional<CodeVerdicts::Verdict> known_;
};

}  // namespace tw::platform::xpc::peercheck
