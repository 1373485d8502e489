#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security/Crypto.hpp"

// The update feed: a JSON document listing the releases that can be installed, published beside
// a detached Ed25519 signature of its exact bytes. Nothing in the document is looked at before
// that signature is checked against the public key the application carries.
//
//   {"items": [{"version": "2.0", "displayVersion": "2.0", "url": "https://…/Tidewarden-2.0.tar",
//               "length": 1234567, "edSignature": "<base64 of the archive's signature>",
//               "notes": "What changed, as plain text."}]}
namespace tw::platform::update {

namespace crypto = security::crypto;

// The two keys of the application's information dictionary that configure updates. Both hold
// text; an empty or missing one leaves the checker idle.
inline constexpr std::string_view kFeedUrlKey = "TWUpdateFeedURL";
inline constexpr std::string_view kPublicKeyKey = "TWUpdatePublicEDKey";

// A feed is small; anything larger is not one.
inline constexpr std::size_t kMaxFeedBytes = 1 << 20;
inline constexpr std::size_t kMaxSignatureBytes = 1024;
// The largest archive the checker downloads.
inline constexpr std::uint64_t kMaxArchiveBytes = 256ull << 20;

// One release offered by the feed.
struct UpdateItem {
    std::string version;         // compared with the installed version
    std::string displayVersion;  // shown to people; the version when the feed gives none
    std::string archiveUrl;
    std::uint64_t archiveLength = 0;
    crypto::Signature archiveSignature{};
    std::string notes;

    bool operator==(const UpdateItem&) const = default;
};

// Standard base64 of exactly the key's or signature's bytes (surrounding white space allowed);
// none otherwise.
std::optional<crypto::PublicKey> decodePublicKey(std::string_view base64);
std::optional<crypto::Signature> decodeSignature(std::string_view base64);
std::string encodeBase64(std::span<const std::uint8_t> bytes);

// Checks `signature` (the text of the detached signature file) over `feed`, then reads the
// items. Throws UpdateError with a sentence saying what is wrong; a feed whose signature does not
// verify is refused before it is parsed.
std::vector<UpdateItem> readSignedFeed(std::span<const std::uint8_t> feed,
                                       std::string_view signature,
                                       const crypto::PublicKey& publicKey);

// The latest item newer than `currentVersion`, none when there is no such item.
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items,
                                       std::string_view currentVersion);

}  // namespace tw::platform::update
