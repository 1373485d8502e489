/*
 * Sets up a temporary directory with a disk root and a scratch folder beside it, and makes two
 * trust anchors, of which only one is installed on that disk. Identities are created from either
 * anchor when first asked for and kept by team; signedCopy() picks one of them to sign with. The
 * root is a setting of the whole process, made in the constructor and cleared in the destructor.
 */
#include "support/SignedMac.hpp"

#include <stdlib.h>

#include <stdexcept>

#include "platform/fs/MacPaths.hpp"
#include "platform/security/CodeSignature.hpp"

namespace tw::testing {

namespace security = platform::security;

SignedMac::SignedMac() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tw-signed-mac-XXXXXX").string();
    // mkdtemp writes the real name over the X's in `pattern`, so the path is taken from it only
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    root_ = base_ / "mac";
    scratch_ = base_ / "scratch";
    std::filesystem::create_directories(root_);
    std::filesystem::create_directories(scratch_);
    // Must come before installOnMac(), which is given no path and relies on the current root.
    platform::setMacRoot(root_);
    anchor_ = security::TrustAnchor::generate("Test Mac Root Certificate Authority");
    anchor_.installOnMac();
    strangerAnchor_ = security::TrustAnchor::generate("Some Other Root Certificate Authority");
}

SignedMac::~SignedMac() {
    platform::setMacRoot(std::nullopt);
    std::error_code ec;
    // With an error code remove_all reports a failure instead of throwing, which would end the
    // process in a destructor.
    std::filesystem::remove_all(base_, ec);
}

const security::SigningIdentity& SignedMac::developer(const std::string& team) {
    auto it = developers_.find(team);
    if (it == developers_.end()) {
        it = developers_
                 .emplace(team, security::SigningIdentity::create(anchor_, team,
                                                                  "Developer (" + team + ")"))
                 .first;
    }
    // A std::map does not move its elements, so the reference stays valid when other teams are
    // added.
    return it->second;
}

const security::SigningIdentity& SignedMac::stranger(const std::string& team) {
    auto it = strangers_.find(team);
    if (it == strangers_.end()) {
        it = strangers_
                 .emplace(team, security::SigningIdentity::create(strangerAnchor_, team,
                                                                  "Developer (" + team + ")"))
                 .first;
    }
    return it->second;
}

std::filesystem::path SignedMac::signedCopy(const std::filesystem::path& program,
                                            const std::string& name, const Signer& signer) {
    auto copy = scratch_ / name;
    std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing);
    if (!signer.sign) return copy;
    // Stays null when the signer has no team, which signs ad hoc; `trusted` then has no effect.
    const security::SigningIdentity* identity = nullptr;
    if (signer.team) identity = signer.trusted ? &developer(*signer.team) : &stranger(*signer.team);
    security::signFile(copy, signer.identifier, identity);
    return copy;
}

std::map<std::string, std::string> SignedMac::environment() const {
    return {{std::string(platform::kMacRootEnvironmentVariable), root_.string()}};
}

}  // namespace tw::testing
