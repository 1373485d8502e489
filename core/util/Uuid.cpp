/*
 * Makes UUIDs from one shared random engine and converts them to and from hyphenated hex text.
 * Parsing and printing walk the same group table, which keeps the two layouts in step. Only
 * generation touches shared state, and it does so under a lock.
 */
#include "core/util/Uuid.hpp"

#include <mutex>
#include <random>
#include <span>

#include "platform/security/Crypto.hpp"

namespace tw::core {

namespace crypto = platform::security::crypto;

Uuid Uuid::random() {
    static std::mutex mutex;
    // Seeded once, on the first call; drawing changes the engine's state, so threads must take
    // turns.
    static std::mt19937_64 engine{std::random_device{}()};
    Uuid u;
    {
        std::lock_guard lock(mutex);
        for (int i = 0; i < 16; i += 8) {
            std::uint64_t v = engine();
            for (int b = 0; b < 8; ++b) u.bytes[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    // Sets version 4 and the variant bits 10, leaving 122 random bits: 0xFF becomes 0x4F here and
    // 0xBF in byte 8.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

namespace {
// The canonical text is five groups of bytes, 4-2-2-2-6, joined by hyphens.
constexpr std::array<std::size_t, 5> kGroupBytes = {4, 2, 2, 2, 6};
constexpr std::size_t kTextLength = 36;
}  // namespace

std::optional<Uuid> Uuid::parse(std::string_view text) {
    // The exact length keeps every index below in range and rules out trailing text.
    if (text.size() != kTextLength) return std::nullopt;
    Uuid u;
    std::size_t byte = 0;
    std::size_t at = 0;
    for (std::size_t group = 0; group < kGroupBytes.size(); ++group) {
        if (group > 0) {
            if (text[at] != '-') return std::nullopt;
            ++at;
        }
        std::size_t n = kGroupBytes[group];
        if (!crypto::fromHex(text.substr(at, 2 * n), std::span(u.bytes).subspan(byte, n))) {
            return std::nullopt;
        }
        byte += n;
        at += 2 * n;
    }
    return u;
}

std::string Uuid::string() const {
    std::string out;
    out.reserve(kTextLength);
    std::size_t byte = 0;
    for (std::size_t group = 0; group < kGroupBytes.size(); ++group) {
        if (group > 0) out.push_back('-');
        out += crypto::toHex(std::span(bytes).subspan(byte, kGroupBytes[group]),
                             crypto::HexCase::upper);
        byte += kGroupBytes[group];
    }
    return out;
}

}  // namespace tw::core
