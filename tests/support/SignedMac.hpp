#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/security/Certificate.hpp"

namespace tw::testing {

// A temporary simulated Mac disk with its own trust anchor, for tests of code signatures: it
// makes developer identities at test time (no key is ever stored in the repository) and signs
// copies of programs with them. While it lives, it is this process's Mac (setMacRoot); child
// processes find it through environment().
class SignedMac {
  public:
    SignedMac();
    ~SignedMac();
    SignedMac(const SignedMac&) = delete;
    SignedMac& operator=(const SignedMac&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // A folder for the test's own files, outside the Mac's disk.
    const std::filesystem::path& scratch() const { return scratch_; }
    const platform::security::TrustAnchor& anchor() const { return anchor_; }

    // A developer identity of `team`, certified by this Mac's anchor (made once per team).
    const platform::security::SigningIdentity& developer(const std::string& team);
    // A developer identity certified by an anchor this Mac does not trust.
    const platform::security::SigningIdentity& stranger(const std::string& team);

    // How to sign a copy: a team signs with that team's developer identity; none signs ad hoc.
    struct Signer {
        std::string identifier;
        std::optional<std::string> team = std::nullopt;
        bool trusted = true;  // false: the stranger identity of `team`
        bool sign = true;     // false: leave the copy unsigned
    };
    // Copies `program` to `scratch()/name` and signs the copy.
    std::filesystem::path signedCopy(const std::filesystem::path& program, const std::string& name,
                                     const Signer& signer);

    // Environment entries that make a child process use this Mac.
    std::map<std::string, std::string> environment() const;

  private:
    std::filesystem::path base_;
    std::filesystem::path root_;
    std::filesystem::path scratch_;
    platform::security::TrustAnchor anchor_;
    platform::security::TrustAnchor strangerAnchor_;
    std::map<std::string, platform::security::SigningIdentity> developers_;
    std::map<std::string, platform::security::SigningIdentity> strangers_;
};

}  // namespace tw::testing
