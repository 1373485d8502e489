/*
 * Turns a signed feed into release items and picks the one to offer. readSignedFeed checks the
 * size, then the signature over the raw bytes, and parses only after both pass, so readItem sees
 * nothing but signed JSON. One bad item throws and refuses the whole feed; none is skipped.
 * newestUpdate works on the finished list and relies on readItem having refused versions that do
 * not parse.
 */
#include "platform/update/UpdateFeed.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <tuple>

#include "platform/json/BoundedJson.hpp"
#include "platform/update/UpdateError.hpp"
#include "platform/update/Version.hpp"

namespace tw::platform::update {

namespace {

std::string_view trimmed(std::string_view text) {
    const char* space = " \t\r\n";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    // The search for the last character cannot fail here, as one that is not white space was
    // found. For " ab\n", first is 1 and last is 2, so the length is 2 - 1 + 1 = 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The buffer holds exactly N bytes: longer data makes the decoder fail, shorter data fails the
// length check. The decoder can also succeed while stopping early at a foreign character, which
// the check of `end` catches; white space inside the text is therefore refused. For N = 64 the
// text must be 88 characters, padding included.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decodeExactly(std::string_view base64) {
    // Returns 1 when the library is already set up, so only a negative value is a failure and
    // repeated calls do no harm.
    if (sodium_init() < 0) return std::nullopt;
    base64 = trimmed(base64);
    std::array<std::uint8_t, N> out{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != N || end != base64.data() + base64.size()) {
        return std::nullopt;
    }
    return out;
}

// `index` counts from 0, the sentence from 1: index 0 is reported as item 1.
[[noreturn]] void badItem(std::size_t index, const std::string& what) {
    throw UpdateError("The update feed's item " + std::to_string(index + 1) + " " + what + ".");
}

// The reference points into `item` and is valid only as long as that is.
const OrderedJson& field(const OrderedJson& item, std::size_t index, const char* key) {
    auto found = item.find(key);
    if (found == item.end()) badItem(index, std::string("has no \"") + key + "\"");
    return *found;
}

std::string textField(const OrderedJson& item, std::size_t index, const char* key) {
    const auto& value = field(item, index, key);
    // The type is tested first, because get_ref throws the JSON library's own error on a value
    // that is not a string.
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
        badItem(index, std::string("has no text under \"") + key + "\"");
    }
    return value.get<std::string>();
}

UpdateItem readItem(const OrderedJson& item, std::size_t index) {
    if (!item.is_object()) badItem(index, "is not an object");
    UpdateItem out;
    out.version = textField(item, index, "version");
    if (!parseVersion(out.version)) {
        badItem(index, "has a version that is not dot-separated numbers: \"" + out.version + "\"");
    }
    // Only an absent key falls back to the version; one that is present but empty or not text
    // refuses the item.
    out.displayVersion =
        item.contains("displayVersion") ? textField(item, index, "displayVersion") : out.version;
    out.archiveUrl = textField(item, index, "url");
    const auto& length = field(item, index, "length");
    // A negative number or one written with a fraction, such as 12.0, is not unsigned and stops
    // here, before get() could convert it.
    if (!length.is_number_unsigned() || length.get<std::uint64_t>() == 0 ||
        length.get<std::uint64_t>() > kMaxArchiveBytes) {
        badItem(index, "has an archive length that is not a whole number of bytes up to " +
                           std::to_string(kMaxArchiveBytes));
    }
    out.archiveLength = length.get<std::uint64_t>();
    auto signature = decodeSignature(textField(item, index, "edSignature"));
    if (!signature) badItem(index, "has an archive signature that is not 64 bytes of base64");
    out.archiveSignature = *signature;
    // Unlike the fields read through textField, notes may be missing or empty.
    if (item.contains("notes")) {
        const auto& notes = item["notes"];
        if (!notes.is_string()) badItem(index, "has notes that are not text");
        out.notes = notes.get<std::string>();
    }
    return out;
}

}  // namespace

std::optional<crypto::PublicKey> decodePublicKey(std::string_view base64) {
    return decodeExactly<std::tuple_size_v<crypto::PublicKey>>(base64);
}

std::optional<crypto::Signature> decodeSignature(std::string_view base64) {
    return decodeExactly<std::tuple_size_v<crypto::Signature>>(base64);
}

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    if (sodium_init() < 0) throw UpdateError("The cryptography library could not start.");
    // The encoded length counts a terminating NUL: 64 bytes need 89 characters, of which 88 remain
    // after the resize.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::vector<UpdateItem> readSignedFeed(std::span<const std::uint8_t> feed,
                                       std::string_view signature,
                                       const crypto::PublicKey& publicKey) {
    if (feed.size() > kMaxFeedBytes) {
        throw UpdateError("The update feed is larger than " + std::to_string(kMaxFeedBytes) +
                          " bytes.");
    }
    auto decoded = decodeSignature(signature);
    if (!decoded) throw UpdateError("The update feed's signature is not 64 bytes of base64.");
    if (!crypto::verify(feed, *decoded, publicKey)) {
        throw UpdateError("The update feed's signature does not match the application's key.");
    }
    auto parsed = json::parseBounded(
        std::string_view(reinterpret_cast<const char*>(feed.data()), feed.size()));
    if (!parsed.ok()) throw UpdateError("The update feed " + parsed.error + ".");
    const auto& document = parsed.value;
    // The order matters: on a const document, operator[] may only be used with a key that exists,
    // so contains() has to come before it. An empty list passes and gives no items.
    if (!document.is_object() || !document.contains("items") || !document["items"].is_array()) {
        throw UpdateError("The update feed has no list of items.");
    }
    std::vector<UpdateItem> items;
    for (std::size_t i = 0; i < document["items"].size(); ++i) {
        items.push_back(readItem(document["items"][i], i));
    }
    return items;
}

std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items,
                                       std::string_view currentVersion) {
    const UpdateItem* best = nullptr;
    for (const auto& item : items) {
        if (!isNewerVersion(item.version, currentVersion)) continue;
        // The feed need not be sorted. With 1.5 installed and items 1.4, 2.0 and 1.9, the first is
        // passed over, 2.0 becomes the best and 1.9 does not replace it.
        if (!best || isNewerVersion(item.version, best->version)) best = &item;
    }
    if (!best) return std::nullopt;
    return *best;
}

}  // namespace tw::platform::update
