#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/security/Certificate.hpp"
#include "platform/security/Crypto.hpp"

namespace tw::platform::security {

// The signature carried by an executable: a trailer appended to the file (the program loader
// ignores what follows the program). Layout from the end of the file backwards: 8 bytes of
// magic, the 32-bit little-endian length of the signature record, the record itself (JSON); all
// bytes before the record are the code it covers.
//
// The record holds the identifier, the team identifier (none for an ad-hoc signature), the
// SHA-256 of the code, and for a developer signature the developer's certificate and an Ed25519
// signature of the "code directory" (identifier, team, code hash) made with the developer's key.
// The code directory's hash, cut to 20 bytes, is the code's cdhash.
struct CodeSignature {
    std::string identifier;
    std::optional<std::string> teamIdentifier;
    crypto::Digest codeHash{};
    std::optional<Certificate> certificate;
    std::optional<crypto::Signature> signature;

    bool operator==(const CodeSignature&) const = default;

    bool isAdhoc() const { return !certificate.has_value(); }
    crypto::Bytes codeDirectory() const;
    // 40 lower-case hexadecimal digits.
    std::string cdhash() const;

    std::string toJson() const;
    // Throws tw::Error when the text is not a signature record.
    static CodeSignature fromJson(std::string_view text);
};

// What a file holds: its signature record, if any, and the hash of the code as it is now.
struct SignedFile {
    std::optional<CodeSignature> signature;
    // Set when a trailer is present but cannot be read as a signature record.
    std::optional<std::string> damage;
    crypto::Digest codeHash{};
    std::uint64_t codeSize = 0;
};

// Throws SecurityError(unreadable) when the file cannot be read.
SignedFile readSignedFile(const std::filesystem::path& path);

// Bounds on reading code that someone else chose, so that it cannot hold the reader up.
struct ReadLimits {
    std::optional<std::uint64_t> maxSize;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Called with what the trailer claims (its code hash not yet compared) before the code is
    // hashed; it may throw to end the read there, so that code which could never pass costs no
    // more than its trailer.
    std::function<void(const SignedFile&)> beforeHashing;
};

// Reads an open file (shown as `path` in sentences). Throws SecurityError(unreadable) when it
// cannot be read, is larger than the limit or is not read by the deadline, and whatever
// `limits.beforeHashing` throws.
SignedFile readSignedFile(int fd, const std::filesystem::path& path, const ReadLimits& limits);

// Signs the file in place, replacing any signature it had, keeping its permissions. Without an
// identity the signature is ad hoc (no team, no certificate).
void signFile(const std::filesystem::path& path, const std::string& identifier,
              const SigningIdentity* identity);

// Removes the signature from a file, if it has one.
void removeSignature(const std::filesystem::path& path);

}  // namespace tw::platform::security
