/*
 * Issues developer certificates from an anchor key pair and keeps anchors and signing identities
 * on disk. An anchor's certify signs the bytes signedBytes builds, and isIssuedBy rebuilds the
 * same bytes to verify them, so issuing and checking both rest on that one encoding. Files are
 * JSON with hexadecimal keys, written through writeText and read back through stringField and
 * hexField, whose plain Errors the load functions turn into a SecurityError with a kind. An anchor
 * must be installed before loadFromMac or macTrustAnchorKey can succeed; ensureOnMac installs one
 * if the certificate file is absent.
 */
#include "platform/security/Certificate.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/fs/MacPaths.hpp"
#include "platform/security/SecurityError.hpp"

namespace tw::platform::security {

using nlohmann::json;

namespace {

// The anchor's files hold one key each, in a line of JSON.
constexpr std::size_t kMaxAnchorFileSize = 64 * 1024;
// Goes first into the signed bytes, so that a signature on a certificate cannot pass for one on a
// code directory, which starts with a different domain. Changing it invalidates the certificates
// already issued.
constexpr std::string_view kCertificateDomain = "tidewarden-certificate-1";
constexpr std::string_view kIdentityKeyFile = "identity.key";
constexpr std::string_view kIdentityCertificateFile = "certificate.json";

// Uses find because operator[] on a const json is undefined for an absent key. A wrong type is
// refused like a missing field, so callers get a string or an Error.
std::string stringField(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        throw Error(std::string("The field \"") + key + "\" is missing or not a string");
    }
    return it->get<std::string>();
}

// N fixes the accepted length: hexField<32> wants 64 digits, hexField<64> wants 128.
template <std::size_t N>
std::array<std::uint8_t, N> hexField(const json& j, const char* key) {
    std::array<std::uint8_t, N> out{};
    if (!crypto::fromHex(stringField(j, key), out)) {
        throw Error(std::string("The field \"") + key + "\" is not " + std::to_string(N) +
                    " bytes of hexadecimal");
    }
    return out;
}

std::string readText(const std::filesystem::path& path) {
    auto bytes = crypto::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeText(const std::filesystem::path& path, const std::string& text,
               std::filesystem::perms perms) {
    crypto::writeFileAtomically(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), perms);
}

// An existing folder is no error here. The chmod then gives it `mode` as well, and makes the mode
// independent of the umask; parent folders created on the way keep their default permissions.
void makeFolder(const std::filesystem::path& folder, mode_t mode) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw Error("Couldn't create " + folder.string() + ": " + ec.message());
    ::chmod(folder.c_str(), mode);
}

// Compares ASCII ranges instead of calling isalnum, whose answer depends on the locale and which
// is undefined for negative chars. Bytes of multi-byte UTF-8 letters are therefore refused.
bool isNameChar(char c, bool allowPunctuation) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return allowPunctuation && (c == '.' || c == '-' || c == '_');
}

}  // namespace

// The order of the fields is part of the format: reordering them breaks the check of existing
// certificates. The signature is left out, as it cannot cover itself.
crypto::Bytes Certificate::signedBytes() const {
    crypto::Bytes out;
    crypto::appendField(out, kCertificateDomain);
    crypto::appendField(out, commonName);
    crypto::appendField(out, organizationalUnit);
    crypto::appendField(out, publicKey);
    return out;
}

// Changing the name, the team or the key changes signedBytes, so the check fails. The result
// speaks for the given issuer key alone.
bool Certificate::isIssuedBy(const crypto::PublicKey& issuer) const {
    return crypto::verify(signedBytes(), signature, issuer);
}

std::string Certificate::toJson() const {
    json j = {{"commonName", commonName},
              {"organizationalUnit", organizationalUnit},
              {"publicKey", crypto::toHex(publicKey)},
              {"signature", crypto::toHex(signature)}};
    return j.dump();
}

Certificate Certificate::fromJson(std::string_view text) {
    // With exceptions switched off, text that does not parse gives a discarded value, which is not
    // an object, so the next line catches bad syntax and wrong shape alike. The signature is
    // decoded but not verified here.
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) throw Error("The certificate is not a JSON object");
    Certificate c;
    c.commonName = stringField(j, "commonName");
    c.organizationalUnit = stringField(j, "organizationalUnit");
    c.publicKey = hexField<32>(j, "publicKey");
    c.signature = hexField<64>(j, "signature");
    return c;
}

TrustAnchor TrustAnchor::generate(std::string commonName) {
    return TrustAnchor{std::move(commonName), crypto::generateKeyPair()};
}

Certificate TrustAnchor::certify(std::string subjectName, std::string teamIdentifier,
                                 const crypto::PublicKey& subjectKey) const {
    // Checked before anything is signed, so no certificate is issued for a team that
    // isValidTeamIdentifier refuses.
    if (!isValidTeamIdentifier(teamIdentifier)) {
        throw SecurityError(
            SecurityError::Kind::invalidIdentity,
            "A team identifier is 1 to 32 letters and digits, not \"" + teamIdentifier + "\"");
    }
    Certificate c;
    c.commonName = std::move(subjectName);
    c.organizationalUnit = std::move(teamIdentifier);
    c.publicKey = subjectKey;
    // Comes last because signedBytes reads the name, team and key from `c`; a field set after this
    // would not match the signature.
    c.signature = crypto::sign(c.signedBytes(), keys.secretKey);
    return c;
}

// The certificate is written after the key because ensureOnMac takes its presence to mean that an
// anchor is installed. If writing the key throws on a first install, no certificate exists and the
// next ensureOnMac starts afresh.
void TrustAnchor::installOnMac() const {
    auto keyPath = macPath(kTrustAnchorPrivateKeyPath);
    auto certPath = macPath(kTrustAnchorCertificatePath);
    makeFolder(keyPath.parent_path(), 0700);
    makeFolder(certPath.parent_path(), 0755);
    writeText(keyPath, json{{"secretKey", crypto::toHex(keys.secretKey)}}.dump(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    writeText(certPath,
              json{{"commonName", commonName}, {"publicKey", crypto::toHex(keys.publicKey)}}.dump(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// Needs the public file alone, so it works for callers who may not read the private key. Failures
// of reading, parsing or decoding all surface as noTrustAnchor, with the cause in parentheses.
crypto::PublicKey macTrustAnchorKey() {
    try {
        // The anchor decides whose code is trusted: read beneath the Mac's disk this program
        // holds, never through a link.
        json j = json::parse(readMacFile(kTrustAnchorCertificatePath, kMaxAnchorFileSize), nullptr,
                             false);
        if (!j.is_object()) throw Error("it is not a JSON object");
        return hexField<32>(j, "publicKey");
    } catch (const std::exception& e) {
        throw SecurityError(SecurityError::Kind::noTrustAnchor,
                            std::string("This Mac has no usable trust anchor (") + e.what() + ")");
    }
}

TrustAnchor TrustAnchor::loadFromMac() {
    try {
        json pub = json::parse(readMacFile(kTrustAnchorCertificatePath, kMaxAnchorFileSize),
                               nullptr, false);
        json priv = json::parse(readMacFile(kTrustAnchorPrivateKeyPath, kMaxAnchorFileSize),
                                nullptr, false);
        if (!pub.is_object() || !priv.is_object()) throw Error("it is not a JSON object");
        TrustAnchor anchor;
        anchor.commonName = stringField(pub, "commonName");
        anchor.keys.publicKey = hexField<32>(pub, "publicKey");
        anchor.keys.secretKey = hexField<64>(priv, "secretKey");
        // libsodium's secret key carries the public key in its second half.
        if (!std::equal(anchor.keys.publicKey.begin(), anchor.keys.publicKey.end(),
                        anchor.keys.secretKey.begin() + 32)) {
            // Reached when the certificate's 32 bytes differ from bytes 32 to 63 of the secret
            // key, for instance when the two files come from different installs.
            throw Error("its two halves do not belong together");
        }
        return anchor;
    } catch (const SecurityError&) {
        // Keeps the kind the error already has; this handler must stay ahead of the general one,
        // which would replace it.
        throw;
    } catch (const std::exception& e) {
        throw SecurityError(SecurityError::Kind::noTrustAnchor,
                            std::string("This Mac has no usable trust anchor (") + e.what() + ")");
    }
}

TrustAnchor TrustAnchor::ensureOnMac(std::string commonName) {
    // An existing certificate file that proves unusable makes loadFromMac throw; it is not
    // replaced, since a new anchor would end trust in certificates issued before. `commonName`
    // counts only when an anchor is created.
    if (std::filesystem::exists(macPath(kTrustAnchorCertificatePath))) return loadFromMac();
    auto anchor = generate(std::move(commonName));
    anchor.installOnMac();
    return anchor;
}

SigningIdentity SigningIdentity::create(const TrustAnchor& anchor, std::string teamIdentifier,
                                        std::string commonName) {
    // Each call makes a new key pair, even for the same team. The anchor sees the public half
    // only.
    auto keys = crypto::generateKeyPair();
    SigningIdentity id;
    id.secretKey = keys.secretKey;
    id.certificate =
        anchor.certify(std::move(commonName), std::move(teamIdentifier), keys.publicKey);
    return id;
}

void SigningIdentity::save(const std::filesystem::path& folder) const {
    makeFolder(folder, 0700);
    writeText(folder / kIdentityKeyFile, json{{"secretKey", crypto::toHex(secretKey)}}.dump(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    writeText(folder / kIdentityCertificateFile, certificate.toJson(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

SigningIdentity SigningIdentity::load(const std::filesystem::path& folder) {
    try {
        SigningIdentity id;
        json key = json::parse(readText(folder / kIdentityKeyFile), nullptr, false);
        if (!key.is_object()) throw Error("its key is not a JSON object");
        id.secretKey = hexField<64>(key, "secretKey");
        id.certificate = Certificate::fromJson(readText(folder / kIdentityCertificateFile));
        // Guards against a key and a certificate from different identities: signatures made with
        // such a key would not verify against the certificate. Whether a trusted anchor issued the
        // certificate is a separate question, for isIssuedBy.
        if (!std::equal(id.certificate.publicKey.begin(), id.certificate.publicKey.end(),
                        id.secretKey.begin() + 32)) {
            throw Error("its key does not belong to its certificate");
        }
        return id;
    } catch (const std::exception& e) {
        throw SecurityError(
            SecurityError::Kind::invalidIdentity,
            "No usable signing identity in " + folder.string() + " (" + e.what() + ")");
    }
}

// "AB12" passes; "AB-12", an empty string and 33 letters do not.
bool isValidTeamIdentifier(std::string_view team) {
    if (team.empty() || team.size() > 32) return false;
    for (char c : team) {
        if (!isNameChar(c, false)) return false;
    }
    return true;
}

// Also admits dots, dashes and underscores, so "com.example.tool-1" passes while a space, quote or
// slash fails.
bool isValidSigningIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 255) return false;
    for (char c : identifier) {
        if (!isNameChar(c, true)) return false;
    }
    return true;
}

}  // namespace tw::platform::security
