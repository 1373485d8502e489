#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/security/Crypto.hpp"

namespace tw::platform::security {

// Where the simulated Mac keeps its trust anchor: the public half readable by all, the private
// half (used only to certify developers) readable by the Mac's root user alone.
inline constexpr std::string_view kTrustAnchorCertificatePath =
    "/System/Library/Security/TrustAnchor.json";
inline constexpr std::string_view kTrustAnchorPrivateKeyPath =
    "/private/var/db/TrustAnchor/anchor.key";

// A developer certificate: a subject (common name and organisational unit, the latter being the
// developer's team identifier) and the subject's public key, signed by the issuer's key.
struct Certificate {
    std::string commonName;
    std::string organizationalUnit;
    crypto::PublicKey publicKey{};
    crypto::Signature signature{};

    bool operator==(const Certificate&) const = default;

    // The bytes the issuer signs.
    crypto::Bytes signedBytes() const;
    bool isIssuedBy(const crypto::PublicKey& issuer) const;

    std::string toJson() const;
    // Throws tw::Error when the text is not a certificate.
    static Certificate fromJson(std::string_view text);
};

// A trust anchor: the key pair that issues developer certificates. The simulated Mac has one,
// created when the Mac is initialised; tests make others to play strangers.
struct TrustAnchor {
    std::string commonName;
    crypto::KeyPair keys;

    static TrustAnchor generate(std::string commonName);

    Certificate certify(std::string commonName, std::string teamIdentifier,
                        const crypto::PublicKey& subjectKey) const;

    // Installs this anchor on the simulated Mac's disk (see the paths above), replacing any
    // earlier one; certificates the earlier anchor issued stop being trusted.
    void installOnMac() const;
    // The anchor installed on the simulated Mac, private key included (only the Mac's root user
    // can read that). Throws SecurityError(noTrustAnchor).
    static TrustAnchor loadFromMac();
    // Creates and installs an anchor unless the Mac has one; returns the Mac's anchor.
    static TrustAnchor ensureOnMac(
        std::string commonName = "Simulated Mac Root Certificate Authority");
};

// The public key of the simulated Mac's trust anchor. Throws SecurityError(noTrustAnchor).
crypto::PublicKey macTrustAnchorKey();

// A developer's signing identity: a private key and the certificate the anchor issued for it.
// Kept as two files in a folder: the key readable by its owner only.
struct SigningIdentity {
    crypto::SecretKey secretKey{};
    Certificate certificate;

    const std::string& teamIdentifier() const { return certificate.organizationalUnit; }

    // A new identity for `teamIdentifier`, certified by `anchor`.
    static SigningIdentity create(const TrustAnchor& anchor, std::string teamIdentifier,
                                  std::string commonName);

    void save(const std::filesystem::path& folder) const;
    // Throws SecurityError(invalidIdentity) when the folder holds no usable identity.
    static SigningIdentity load(const std::filesystem::path& folder);
};

// Team identifiers and signing identifiers are plain names, so that requirement texts can quote
// them without escapes.
bool isValidTeamIdentifier(std::string_view team);
bool isValidSigningIdentifier(std::string_view identifier);

}  // namespace tw::platform::security
