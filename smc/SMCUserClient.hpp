#pragma once

#include <cstdint>

#include "platform/iokit/IOKit.hpp"

// The plain routines that build one SMCRecord per request and exchange it with the AppleSMC user
// client. No allocation, no locking, no exceptions: each returns the call's result code (0 on
// success) and leaves error mapping and locking to SMCConnection.
namespace tw::smc {

using platform::iokit::Port;
using platform::iokit::ReturnCode;

// The key information of the key-info command.
struct SMCKeyInfoData {
    std::uint32_t dataSize = 0;
    std::uint32_t dataType = 0;  // FourCC raw
    std::uint8_t dataAttributes = 0;
};

// Opens a user client of the first "AppleSMC" service; the platform's not-found code when there
// is none.
ReturnCode smcOpen(Port* connection) noexcept;
ReturnCode smcClose(Port connection) noexcept;

// Command 9. The result byte is always copied out; the key info only on full success.
ReturnCode smcKeyInfo(Port connection, std::uint32_t key, SMCKeyInfoData* keyInfo,
                      std::uint8_t* result) noexcept;

// Key info, then command 5 with the size it gave. A failed first call is returned as is; a
// non-zero result byte of the first request ends it with 0 and that byte. On full success the
// 32 value bytes of the answer are copied out.
ReturnCode smcReadKey(Port connection, std::uint32_t key, SMCKeyInfoData* keyInfo,
                      std::uint8_t* bytes32, std::uint8_t* result) noexcept;

// Command 6 with `length` bytes. More than 32 bytes are refused with the platform's
// bad-argument code before anything is sent.
ReturnCode smcWriteKey(Port connection, std::uint32_t key, const std::uint8_t* bytes,
                       std::uint32_t length, std::uint8_t* result) noexcept;

// Command 8: the key at a position of the SMC's key table.
ReturnCode smcKeyAtIndex(Port connection, std::uint32_t index, std::uint32_t* key,
                         std::uint8_t* result) noexcept;

}  // namespace tw::smc
