/*
 * Holds one SMC connection open from constructor to destructor and serialises the calls made on
 * it. Key operations lock around the call, then hand its result and the result byte to check,
 * which throws an SMCError on failure; hasKey and allKeys catch such errors instead of passing
 * them on. The lock is released between a write's size lookup and the write itself.
 */
#include "smc/SMCConnection.hpp"

#include <algorithm>

#include "smc/FourCC.hpp"
#include "smc/SMCError.hpp"
#include "smc/SMCKeys.hpp"
#include "smc/SMCRecord.hpp"

namespace tw::smc {

namespace {

// One rule for key info, read and write: an unknown key first, then the call's result, then the
// result byte.
void check(std::string_view key, ReturnCode call, std::uint8_t result) {
    if (result == kSMCResultKeyNotFound) throw SMCError::keyNotFound(std::string(key));
    if (call != 0) throw SMCError::callFailed(std::string(key), call);
    if (result != 0) throw SMCError::callFailed(std::string(key), result);
}

}  // namespace

SMCConnection::SMCConnection() {
    Port opened = 0;
    const ReturnCode result = smcOpen(&opened);
    // Throwing here means the destructor never runs, so smcClose is not called for a connection
    // that did not open.
    if (result != 0) throw SMCError::openFailed(result);
    connection_ = opened;
}

SMCConnection::~SMCConnection() {
    smcClose(connection_);
}

SMCConnection::KeyInfo SMCConnection::keyInfo(std::string_view key) const {
    SMCKeyInfoData info;
    std::uint8_t result = 0;
    ReturnCode call = 0;
    {
        std::lock_guard guard(lock_);
        call = smcKeyInfo(connection_, FourCC(key).raw, &info, &result);
    }
    check(key, call, result);
    return KeyInfo{info.dataSize, FourCC(info.dataType).string()};
}

bool SMCConnection::hasKey(std::string_view key) const {
    try {
        // A key of size zero counts as missing, and so does any failure, not just an unknown key.
        return keyInfo(key).size > 0;
    } catch (...) {
        return false;
    }
}

SMCValue SMCConnection::read(std::string_view key) const {
    const SMCByteOrder order = byteOrderFor(currentMacChip());
    SMCKeyInfoData info;
    std::uint8_t bytes[kSMCMaxValueBytes] = {};
    std::uint8_t result = 0;
    ReturnCode call = 0;
    {
        std::lock_guard guard(lock_);
        call = smcReadKey(connection_, FourCC(key).raw, &info, bytes, &result);
    }
    check(key, call, result);
    // The reported size may exceed the buffer; the cap keeps the copy within `bytes`.
    const std::size_t count = std::min<std::size_t>(info.dataSize, kSMCMaxValueBytes);
    return SMCValue{std::string(key), FourCC(info.dataType).string(),
                    std::vector<std::uint8_t>(bytes, bytes + count), order};
}

void SMCConnection::write(std::string_view key, std::span<const std::uint8_t> bytes) {
    const KeyInfo info = keyInfo(key);
    // A wrong length is refused before anything is written: one byte for a four-byte key throws
    // sizeMismatch.
    if (info.size != bytes.size()) {
        throw SMCError::sizeMismatch(std::string(key), info.size, bytes.size());
    }
    std::uint8_t result = 0;
    ReturnCode call = 0;
    {
        std::lock_guard guard(lock_);
        call = smcWriteKey(connection_, FourCC(key).raw, bytes.data(),
                           static_cast<std::uint32_t>(info.size), &result);
    }
    check(key, call, result);
}

std::vector<std::string> SMCConnection::allKeys() const {
    std::vector<std::string> keys;
    try {
        // read takes and releases the lock itself, before the walk below holds it across all
        // indexes.
        const auto count = read(SMCKeys::keyCount).integerValue();
        // A count that is missing or outside 1 to 9999 gives an empty list, which also bounds the
        // walk.
        if (!count || *count < 1 || *count > 9999) return keys;
        keys.reserve(static_cast<std::size_t>(*count));
        std::lock_guard guard(lock_);
        for (std::uint32_t index = 0; index < *count; ++index) {
            std::uint32_t key = 0;
            std::uint8_t result = 0;
            const ReturnCode call = smcKeyAtIndex(connection_, index, &key, &result);
            // An index that fails is skipped, so the list can be shorter than the count.
            if (call != 0 || result != 0) continue;
            keys.push_back(FourCC(key).string());
        }
    } catch (...) {
        // A failed "#KEY" read means no keys; running out of memory mid-walk keeps what we had.
    }
    return keys;
}

}  // namespace tw::smc
