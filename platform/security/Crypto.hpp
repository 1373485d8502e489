#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The few cryptographic primitives code signatures need, over libsodium: SHA-256 and Ed25519.
namespace tw::platform::security::crypto {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 64>;
using Signature = std::array<std::uint8_t, 64>;

struct KeyPair {
    PublicKey publicKey{};
    SecretKey secretKey{};
};

KeyPair generateKeyPair();
Signature sign(std::span<const std::uint8_t> message, const SecretKey& key);
bool verify(std::span<const std::uint8_t> message, const Signature& signature,
            const PublicKey& key);

Digest sha256(std::span<const std::uint8_t> data);

// Incremental SHA-256, for files that are hashed as they are read.
class Sha256 {
  public:
    Sha256();
    void update(std::span<const std::uint8_t> data);
    Digest finish();

  private:
    alignas(64) std::array<std::uint8_t, 128> state_{};  // holds crypto_hash_sha256_state
};

// The one hexadecimal coder of the project: two digits per byte, optionally with a separator
// between bytes ("0a 1b") for texts people read.
enum class HexCase { lower, upper };
std::string toHex(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower,
                  std::string_view separator = {});
// Lower- or upper-case hexadecimal without separators; false when the text is not exactly
// `out.size()` bytes of it.
bool fromHex(std::string_view text, std::span<std::uint8_t> out);

// Appends a length-prefixed field (32-bit little-endian length, then the bytes), the unambiguous
// way the signed texts are put together.
void appendField(Bytes& out, std::string_view field);
void appendField(Bytes& out, std::span<const std::uint8_t> field);

// Writes `contents` to `path` through a temporary file in the same folder and a rename, with the
// given permissions.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> contents,
                         std::filesystem::perms permissions);
Bytes readFile(const std::filesystem::path& path);

}  // namespace tw::platform::security::crypto
