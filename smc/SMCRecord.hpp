#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tw::smc {

// The parameter record exchanged with the SMC user client in both directions: 80 bytes,
// integers in the host's byte order. Both our client routines and the simulated Mac use this one
// definition, so the two ends cannot drift apart.
struct SMCRecord {
    std::uint32_t key = 0;                   // 0: the key as a FourCC; key found by command 8
    std::uint8_t versionAndLimits[24] = {};  // 4: never set
    std::uint32_t keyDataSize = 0;           // 28: key info answer; bytes to move in read/write
    std::uint32_t keyDataType = 0;           // 32: key info answer: the type's FourCC
    std::uint8_t keyDataAttributes = 0;      // 36: key info answer, passed on untouched
    std::uint8_t padding1[3] = {};           // 37
    std::uint8_t result = 0;                 // 40: 0 success, kSMCResultKeyNotFound, other failure
    std::uint8_t status = 0;                 // 41: unused
    std::uint8_t command = 0;                // 42: an SMCCommand
    std::uint8_t padding2 = 0;               // 43
    std::uint32_t index = 0;                 // 44: request of command 8
    std::uint8_t bytes[32] = {};             // 48: value of a read answer or a write request
};

static_assert(sizeof(SMCRecord) == 80);
static_assert(offsetof(SMCRecord, key) == 0);
static_assert(offsetof(SMCRecord, versionAndLimits) == 4);
static_assert(offsetof(SMCRecord, keyDataSize) == 28);
static_assert(offsetof(SMCRecord, keyDataType) == 32);
static_assert(offsetof(SMCRecord, keyDataAttributes) == 36);
static_assert(offsetof(SMCRecord, result) == 40);
static_assert(offsetof(SMCRecord, status) == 41);
static_assert(offsetof(SMCRecord, command) == 42);
static_assert(offsetof(SMCRecord, index) == 44);
static_assert(offsetof(SMCRecord, bytes) == 48);

inline constexpr std::size_t kSMCRecordSize = sizeof(SMCRecord);
inline constexpr std::size_t kSMCMaxValueBytes = sizeof(SMCRecord::bytes);

// The operations of the command byte.
enum class SMCCommand : std::uint8_t {
    readKey = 5,
    writeKey = 6,
    keyAtIndex = 8,
    keyInfo = 9,
};

// The result byte of an answer that names an unknown key.
inline constexpr std::uint8_t kSMCResultKeyNotFound = 0x84;

// The kernel service and the struct method that carry the record.
inline constexpr std::string_view kSMCServiceClass = "AppleSMC";
inline constexpr std::uint32_t kSMCUserClientType = 0;
inline constexpr std::uint32_t kSMCStructMethodSelector = 2;

}  // namespace tw::smc
