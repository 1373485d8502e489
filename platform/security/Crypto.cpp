/*
 * Wraps libsodium's Ed25519 and SHA-256 behind fixed-size arrays, together with hexadecimal,
 * length-prefix and file helpers. Key generation, signing, verifying and the Sha256 constructor
 * initialise the library through ensureSodium(); update() and finish() rely on that constructor
 * having run. A check that fails is a false result from verify() or fromHex(), while a library or
 * file failure is thrown as Error.
 */
#include "platform/security/Crypto.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/Error.hpp"

namespace tw::platform::security::crypto {

namespace {
// sodium_init() returns 0 the first time, 1 when already initialised and -1 on failure, hence the
// >= 0. The static keeps the outcome, so after a failure later calls throw again without a retry.
void ensureSodium() {
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready) throw Error("The cryptography library could not be initialised");
}
// Sha256 keeps the state in a plain 128-byte array so that the header needs no sodium.h. The build
// stops here if the library's state outgrows it.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);
}  // namespace

KeyPair generateKeyPair() {
    ensureSodium();
    KeyPair pair;
    crypto_sign_ed25519_keypair(pair.publicKey.data(), pair.secretKey.data());
    return pair;
}

Signature sign(std::span<const std::uint8_t> message, const SecretKey& key) {
    ensureSodium();
    Signature sig{};
    // No length is asked for because a detached Ed25519 signature has a fixed 64 bytes.
    crypto_sign_ed25519_detached(sig.data(), nullptr, message.data(), message.size(), key.data());
    return sig;
}

bool verify(std::span<const std::uint8_t> message, const Signature& signature,
            const PublicKey& key) {
    ensureSodium();
    // libsodium returns 0 for a valid signature and -1 otherwise.
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               key.data()) == 0;
}

Digest sha256(std::span<const std::uint8_t> data) {
    Sha256 h;
    h.update(data);
    return h.finish();
}

Sha256::Sha256() {
    ensureSodium();
    crypto_hash_sha256_init(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()));
}

void Sha256::update(std::span<const std::uint8_t> data) {
    crypto_hash_sha256_update(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()),
                              data.data(), data.size());
}

// Finalising uses up the state, so another message needs a new Sha256.
Digest Sha256::finish() {
    Digest d{};
    crypto_hash_sha256_final(reinterpret_cast<crypto_hash_sha256_state*>(state_.data()), d.data());
    return d;
}

std::string toHex(std::span<const std::uint8_t> bytes, HexCase letters,
                  std::string_view separator) {
    const char* digits = letters == HexCase::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    // Reserves room for one separator more than is used: 0a 1b is 5 characters and 6 are reserved.
    out.reserve(bytes.size() * (2 + separator.size()));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out.append(separator);
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0xf]);
    }
    return out;
}

bool fromHex(std::string_view text, std::span<std::uint8_t> out) {
    // This also keeps both reads per byte below in range.
    if (text.size() != out.size() * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = nibble(text[2 * i]);
        int lo = nibble(text[2 * i + 1]);
        // Bytes before the bad digit are already in `out`, so its content means nothing after
        // false.
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The field "abc" is stored as 03 00 00 00 61 62 63. The length keeps "ab" followed by "c"
// distinct from "a" followed by "bc".
void appendField(Bytes& out, std::span<const std::uint8_t> field) {
    auto n = static_cast<std::uint32_t>(field.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    out.insert(out.end(), field.begin(), field.end());
}

void appendField(Bytes& out, std::string_view field) {
    appendField(out, std::span(reinterpret_cast<const std::uint8_t*>(field.data()), field.size()));
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                         std::filesystem::perms permissions) {
    std::random_device rd;
    auto tmp = path;
    tmp += ".tmp-" + std::to_string(rd());
    // O_EXCL refuses a name that already exists instead of writing into it. The file is private to
    // its owner until the contents are complete.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw Error("Couldn't write " + path.string() + ": " + std::strerror(errno));
    }
    std::size_t done = 0;
    while (done < contents.size()) {
        // write() may take fewer bytes than offered, so `done` marks where the next round goes on.
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close() and unlink() can change errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw Error("Couldn't write " + path.string() + ": " + std::strerror(err));
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod() is not subject to the umask, so the file gets exactly the permissions asked for.
    if (::fchmod(fd, static_cast<mode_t>(permissions)) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw Error("Couldn't write " + path.string() + ": " + std::strerror(err));
    }
    ::close(fd);
    // Replaces an existing file in one step: whoever opens the path gets the old contents or the
    // new, not a mixture.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw Error("Couldn't write " + path.string() + ": " + std::strerror(err));
    }
}

Bytes readFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("Couldn't read " + path.string() + ": " + std::strerror(errno));
    Bytes out;
    std::uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            throw Error("Couldn't read " + path.string() + ": " + std::strerror(err));
        }
        // Zero means the end of the file; an empty file gives an empty result.
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return out;
}

}  // namespace tw::platform::security::crypto
