/*
 * Exchanges fixed-size records with the AppleSMC user client. smcOpen yields the port that the
 * other routines take, and smcClose ends it. Each request starts from a zeroed record, goes out
 * through exchange and comes back with two verdicts: the return code of the call and the
 * controller's own result byte. A request has succeeded only when both are 0. Nothing is kept
 * between calls.
 */
#include "smc/SMCUserClient.hpp"

#include <cstring>

#include "smc/SMCRecord.hpp"

namespace tw::smc {

namespace iokit = platform::iokit;

namespace {

// The record's default initialisers zero the remaining fields, so a caller sets only what its
// command needs on top of key and command.
SMCRecord request(SMCCommand command, std::uint32_t key) {
    SMCRecord record;
    record.key = key;
    record.command = static_cast<std::uint8_t>(command);
    return record;
}

// Turns an exception into a return code, which the noexcept callers rely on. When a call fails
// without filling output, its result byte is still the initial 0, so a result of 0 means nothing
// until the return code has been checked.
ReturnCode exchange(Port connection, const SMCRecord& input, SMCRecord& output) noexcept {
    // Goes in as the room available in output; the call can overwrite it with the size of the
    // answer.
    std::size_t outputSize = sizeof(SMCRecord);
    try {
        return iokit::connectCallStructMethod(connection, kSMCStructMethodSelector, &input,
                                              sizeof(SMCRecord), &output, &outputSize);
    } catch (...) {
        return iokit::kReturnError;
    }
}

}  // namespace

ReturnCode smcOpen(Port* connection) noexcept {
    if (connection == nullptr) return iokit::kReturnBadArgument;
    try {
        const Port service = iokit::getMatchingService(iokit::kMainPortDefault,
                                                       iokit::serviceMatching(kSMCServiceClass));
        if (service == iokit::kNullPort) return iokit::kReturnNotFound;
        const ReturnCode result =
            iokit::serviceOpen(service, iokit::taskSelf(), kSMCUserClientType, connection);
        // The service is needed only for opening, so it is released whether or not that succeeded.
        // The connection is a separate port and stays open.
        iokit::objectRelease(service);
        return result;
    } catch (...) {
        // Building the matching description can only fail for lack of memory.
        return iokit::kReturnNoMemory;
    }
}

ReturnCode smcClose(Port connection) noexcept {
    try {
        return iokit::serviceClose(connection);
    } catch (...) {
        return iokit::kReturnError;
    }
}

ReturnCode smcKeyInfo(Port connection, std::uint32_t key, SMCKeyInfoData* keyInfo,
                      std::uint8_t* result) noexcept {
    if (keyInfo == nullptr || result == nullptr) return iokit::kReturnBadArgument;
    const SMCRecord input = request(SMCCommand::keyInfo, key);
    SMCRecord output;
    const ReturnCode call = exchange(connection, input, output);
    *result = output.result;
    if (call == iokit::kReturnSuccess && output.result == 0) {
        keyInfo->dataSize = output.keyDataSize;
        keyInfo->dataType = output.keyDataType;
        keyInfo->dataAttributes = output.keyDataAttributes;
    }
    return call;
}

ReturnCode smcReadKey(Port connection, std::uint32_t key, SMCKeyInfoData* keyInfo,
                      std::uint8_t* bytes32, std::uint8_t* result) noexcept {
    if (keyInfo == nullptr || bytes32 == nullptr || result == nullptr) {
        return iokit::kReturnBadArgument;
    }
    const ReturnCode info = smcKeyInfo(connection, key, keyInfo, result);
    if (info != iokit::kReturnSuccess) return info;
    // The call itself worked, so the return code is success although there is no value. For an
    // unknown key the caller gets 0 with a result byte of 0x84 and must look at both.
    if (*result != 0) return iokit::kReturnSuccess;

    SMCRecord input = request(SMCCommand::readKey, key);
    // The read request has to state how many bytes to move, which is why the key info is fetched
    // first.
    input.keyDataSize = keyInfo->dataSize;
    SMCRecord output;
    const ReturnCode call = exchange(connection, input, output);
    *result = output.result;
    if (call == iokit::kReturnSuccess && output.result == 0) {
        // Copies all 32 bytes whatever the key's size, so bytes32 must have room for them;
        // keyInfo->dataSize tells how many belong to the value.
        std::memcpy(bytes32, output.bytes, sizeof(output.bytes));
    }
    return call;
}

ReturnCode smcWriteKey(Port connection, std::uint32_t key, const std::uint8_t* bytes,
                       std::uint32_t length, std::uint8_t* result) noexcept {
    // Keeps the copy below inside the record's 32-byte value field.
    if (length > kSMCMaxValueBytes) return iokit::kReturnBadArgument;
    if (result == nullptr || (bytes == nullptr && length != 0)) return iokit::kReturnBadArgument;
    SMCRecord input = request(SMCCommand::writeKey, key);
    input.keyDataSize = length;
    // A zero length may come with a null pointer, which memcpy must not be given even for no
    // bytes.
    if (length != 0) std::memcpy(input.bytes, bytes, length);
    SMCRecord output;
    const ReturnCode call = exchange(connection, input, output);
    *result = output.result;
    return call;
}

ReturnCode smcKeyAtIndex(Port connection, std::uint32_t index, std::uint32_t* key,
                         std::uint8_t* result) noexcept {
    if (key == nullptr || result == nullptr) return iokit::kReturnBadArgument;
    // The index selects the entry, so the key goes out as 0 and the answer brings the key found in
    // the same field.
    SMCRecord input = request(SMCCommand::keyAtIndex, 0);
    input.index = index;
    SMCRecord output;
    const ReturnCode call = exchange(connection, input, output);
    *result = output.result;
    if (call == iokit::kReturnSuccess && output.result == 0) *key = output.key;
    return call;
}

}  // namespace tw::smc
