/*
 * Plays the Mac's SMC behind IOKit's struct call. A raw record enters at callStructMethod, which
 * checks and copies it; handle takes the lock, and answerLocked records the request, applies
 * injected faults and runs the command on the key map. The simulator's own side reads and changes
 * the same map through key, setNumber, switchState and the like, under the same mutex. Methods
 * ending in Locked expect that mutex to be held already.
 */
#include "macsim/smc/SimulatedSMC.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "macsim/smc/SMCValueCoding.hpp"
#include "platform/Error.hpp"
#include "platform/mac/Protocol.hpp"
#include "smc/FourCC.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::macsim {

namespace iokit = platform::iokit;
using smc::FourCC;
using smc::SMCCommand;
using smc::SMCRecord;

// Our programs' end of the link to the Mac reads these fields of the records it carries.
static_assert(platform::mac::protocol::kSMCRecordBytes == sizeof(SMCRecord));
// These checks turn a change in the record's layout or command number into a build error instead
// of misread fields on the link.
static_assert(platform::mac::protocol::kSMCRecordResultOffset == offsetof(SMCRecord, result));
static_assert(platform::mac::protocol::kSMCRecordCommandOffset == offsetof(SMCRecord, command));
static_assert(platform::mac::protocol::kSMCKeyInfoCommand ==
              static_cast<std::uint8_t>(SMCCommand::keyInfo));

namespace {

// A missing key and an empty one both count as all zero.
bool anyNonZero(const SMCKeyDefinition* key) {
    return key != nullptr &&
           std::any_of(key->bytes.begin(), key->bytes.end(), [](std::uint8_t b) { return b != 0; });
}

// Empty for a missing key or one of size 0, so that callers can tell "no such value" from a byte
// of 0.
std::optional<std::uint8_t> firstByte(const SMCKeyDefinition* key) {
    if (key == nullptr || key->bytes.empty()) return std::nullopt;
    return key->bytes.front();
}

// Cuts or zero-pads the bytes to the declared size. Reads and writes compare only the declared
// size with the request, so bytes and size must agree for every stored key.
SMCKeyDefinition normalised(SMCKeyDefinition definition) {
    definition.key = FourCC(definition.key).string();
    definition.type = FourCC(definition.type).string();
    definition.bytes.resize(definition.size, 0);
    return definition;
}

}  // namespace

SimulatedSMC::SimulatedSMC(smc::MacChip chip, const std::vector<SMCKeyDefinition>& keys)
    : chip_(chip) {
    for (const SMCKeyDefinition& definition : keys) {
        // When a key is listed twice, the later definition wins.
        keys_[FourCC(definition.key).raw] = normalised(definition);
    }
    // Every SMC knows how many keys it has.
    const std::uint32_t countKey = FourCC(smc::SMCKeys::keyCount).raw;
    // A table that brings its own count key keeps the value it gave, until putKey or removeKey
    // recounts.
    if (!keys_.contains(countKey)) {
        keys_[countKey] =
            SMCKeyDefinition{std::string(smc::SMCKeys::keyCount), "ui32", 4, {}, false};
        // Counted after the insertion, so the count includes the count key itself: 13 given keys
        // make 14.
        recountLocked();
    }
}

SimulatedSMC::SimulatedSMC(const MacProfile& profile)
    : SimulatedSMC(profile.chip, profile.smcKeys) {}

iokit::ReturnCode SimulatedSMC::callStructMethod(const Caller& caller, std::uint32_t selector,
                                                 std::span<const std::uint8_t> input,
                                                 std::span<std::uint8_t> output,
                                                 std::size_t& outputSize) {
    // Set first, so that a call refused by the checks below reports no output.
    outputSize = 0;
    if (selector != smc::kSMCStructMethodSelector) return iokit::kReturnUnsupported;
    // The input must be exactly one record, while the output buffer may be larger.
    if (input.size() != sizeof(SMCRecord) || output.size() < sizeof(SMCRecord)) {
        return iokit::kReturnBadArgument;
    }
    SMCRecord request;
    std::memcpy(&request, input.data(), sizeof(SMCRecord));
    SMCRecord answer;
    const ReturnCode result = handle(caller, request, answer);
    // Copied even when the call fails, so that an injected fault's result byte reaches the caller
    // along with its return code.
    std::memcpy(output.data(), &answer, sizeof(SMCRecord));
    outputSize = sizeof(SMCRecord);
    return result;
}

iokit::ReturnCode SimulatedSMC::handle(const Caller& caller, const SMCRecord& request,
                                       SMCRecord& answer) {
    answer = SMCRecord{};
    bool wrote = false;
    ReturnCode result = iokit::kReturnSuccess;
    WriteObserver observer;
    std::string writtenKey;
    std::vector<std::uint8_t> writtenBytes;
    {
        // The observer and the written bytes are copied under the lock, and the observer runs
        // after it is released, so it may call back into this object without deadlock.
        std::lock_guard lock(mutex_);
        result = answerLocked(caller, request, answer, wrote);
        if (wrote && observer_) {
            observer = observer_;
            writtenKey = FourCC(request.key).string();
            // Not null: `wrote` is set only after the key was found, and the lock has been held
            // since.
            writtenBytes = findLocked(writtenKey)->bytes;
        }
    }
    if (observer) observer(writtenKey, writtenBytes);
    return result;
}

iokit::ReturnCode SimulatedSMC::answerLocked(const Caller& caller, const SMCRecord& request,
                                             SMCRecord& answer, bool& wrote) {
    const auto command = static_cast<SMCCommand>(request.command);
    // Recorded before any check, so requests that are refused or hit a fault are listed too.
    if (recording_) {
        Request seen{caller,        request.command,     FourCC(request.key).string(),
                     request.index, request.keyDataSize, {}};
        if (command == SMCCommand::writeKey) {
            // The size comes from the caller and may exceed the record's value field, so the copy
            // is capped.
            seen.bytes.assign(
                request.bytes,
                request.bytes + std::min<std::size_t>(request.keyDataSize, smc::kSMCMaxValueBytes));
        }
        requests_.push_back(std::move(seen));
    }

    // An injected fault answers instead of the controller.
    const auto& faults = command == SMCCommand::keyAtIndex ? indexFaults_ : keyFaults_;
    const std::uint32_t faultKey = command == SMCCommand::keyAtIndex ? request.index : request.key;
    // A fault without a command hits every command on its key, one with a command only that
    // command. Returning here skips the authorizer and the store, so a faulted write changes
    // nothing and is not observed.
    if (auto it = faults.find(faultKey);
        it != faults.end() && (!it->second.command || *it->second.command == command)) {
        answer.result = it->second.resultByte;
        return it->second.callResult;
    }

    if (command == SMCCommand::keyAtIndex) {
        // Valid indexes run from 0 to the count less one: with 14 keys, 13 is the last. Errors of
        // the controller go in the result byte while the call itself succeeds.
        if (request.index >= keys_.size()) {
            answer.result = kSMCResultBadArgument;
            return iokit::kReturnSuccess;
        }
        answer.key = std::next(keys_.begin(), request.index)->first;
        return iokit::kReturnSuccess;
    }

    // The key is echoed even when it turns out not to exist.
    answer.key = request.key;
    auto it = keys_.find(request.key);
    if (it == keys_.end()) {
        answer.result = smc::kSMCResultKeyNotFound;
        return iokit::kReturnSuccess;
    }
    SMCKeyDefinition& key = it->second;

    switch (command) {
        case SMCCommand::keyInfo:
            answer.keyDataSize = key.size;
            answer.keyDataType = FourCC(key.type).raw;
            answer.keyDataAttributes = key.attributes();
            return iokit::kReturnSuccess;
        case SMCCommand::readKey:
            // The caller must state the exact size, which it can learn from keyInfo first.
            if (request.keyDataSize != key.size) {
                answer.result = kSMCResultSizeMismatch;
                return iokit::kReturnSuccess;
            }
            answer.keyDataSize = key.size;
            std::memcpy(answer.bytes, key.bytes.data(),
                        std::min<std::size_t>(key.bytes.size(), smc::kSMCMaxValueBytes));
            return iokit::kReturnSuccess;
        case SMCCommand::writeKey:
            // Asked before the writable check, so a caller without the right gets the same refusal
            // for read-only keys. It runs with the mutex held and must not call back into this
            // object. With no authorizer set, any caller may write.
            if (authorizer_ && !authorizer_(caller)) return iokit::kReturnNotPrivileged;
            if (!key.writable) {
                answer.result = kSMCResultNotWritable;
                return iokit::kReturnSuccess;
            }
            // A key larger than the record's value field can never be written through this call.
            if (request.keyDataSize != key.size || key.size > smc::kSMCMaxValueBytes) {
                answer.result = kSMCResultSizeMismatch;
                return iokit::kReturnSuccess;
            }
            key.bytes.assign(request.bytes, request.bytes + key.size);
            wrote = true;
            return iokit::kReturnSuccess;
        case SMCCommand::keyAtIndex:
            // Answered above, before the key lookup. A command byte outside the enumeration also
            // ends up at the bad-argument answer below.
            break;
    }
    answer.result = kSMCResultBadArgument;
    return iokit::kReturnSuccess;
}

// The pointer is good only while the lock is held; callers copy what they need before releasing
// it.
const SMCKeyDefinition* SimulatedSMC::findLocked(std::string_view name) const {
    auto it = keys_.find(FourCC(name).raw);
    return it == keys_.end() ? nullptr : &it->second;
}

void SimulatedSMC::recountLocked() {
    auto it = keys_.find(FourCC(smc::SMCKeys::keyCount).raw);
    // Once the count key has been removed, there is nothing to update.
    if (it == keys_.end()) return;
    it->second.bytes = encodeSMCNumber(it->second.type, it->second.size,
                                       static_cast<double>(keys_.size()), byteOrder());
}

// Returns a copy, so later writes do not show in it.
std::optional<SMCKeyDefinition> SimulatedSMC::key(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const SMCKeyDefinition* found = findLocked(name);
    if (found == nullptr) return std::nullopt;
    return *found;
}

// The names come in the same order that keyAtIndex answers.
std::vector<std::string> SimulatedSMC::keyNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(keys_.size());
    for (const auto& [raw, definition] : keys_) names.push_back(definition.key);
    return names;
}

// Replaces the whole definition of an existing key, including its type and whether it is writable.
// Faults injected for that name stay in force.
void SimulatedSMC::putKey(SMCKeyDefinition definition) {
    std::lock_guard lock(mutex_);
    const std::uint32_t raw = FourCC(definition.key).raw;
    keys_[raw] = normalised(std::move(definition));
    recountLocked();
}

bool SimulatedSMC::removeKey(std::string_view name) {
    std::lock_guard lock(mutex_);
    const bool removed = keys_.erase(FourCC(name).raw) > 0;
    if (removed) recountLocked();
    return removed;
}

// The simulator's own way in: it ignores the writable flag, faults and the authorizer, and is
// neither recorded nor observed. If encoding throws, the key keeps its old bytes.
void SimulatedSMC::setNumber(std::string_view name, double value) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(FourCC(name).raw);
    if (it == keys_.end()) throw tw::Error("The simulated SMC has no key " + std::string(name));
    it->second.bytes = encodeSMCNumber(it->second.type, it->second.size, value, byteOrder());
}

std::optional<double> SimulatedSMC::number(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const SMCKeyDefinition* found = findLocked(name);
    if (found == nullptr) return std::nullopt;
    const std::size_t count = std::min<std::size_t>(found->bytes.size(), smc::kSMCMaxValueBytes);
    smc::SMCValue value{found->key, found->type,
                        std::vector<std::uint8_t>(found->bytes.begin(),
                                                  found->bytes.begin() + static_cast<long>(count)),
                        byteOrder()};
    return value.numericValue();
}

SimulatedSMC::SwitchState SimulatedSMC::switchState() const {
    namespace keys = smc::SMCKeys;
    // All the switches are read under one lock, so the state is a single moment and not a mix of
    // two. Any byte that is not zero counts, so a 4-byte switch works in either byte order.
    std::lock_guard lock(mutex_);
    SwitchState state;
    state.chargingInhibited = anyNonZero(findLocked(keys::chargingSwitch)) ||
                              anyNonZero(findLocked(keys::chargingSwitchB)) ||
                              anyNonZero(findLocked(keys::chargingSwitchC));
    state.adapterDisabled = anyNonZero(findLocked(keys::adapterSwitch)) ||
                            anyNonZero(findLocked(keys::adapterSwitchI)) ||
                            anyNonZero(findLocked(keys::adapterSwitchJ));
    state.led = firstByte(findLocked(keys::magSafeLED));
    state.bclm = firstByte(findLocked(keys::firmwareChargeLimit));
    return state;
}

// The key need not exist, since faults are checked before the lookup. A second fault for the same
// name replaces the first.
void SimulatedSMC::injectFault(std::string_view name, Fault fault) {
    std::lock_guard lock(mutex_);
    keyFaults_[FourCC(name).raw] = fault;
}

void SimulatedSMC::injectIndexFault(std::uint32_t index, Fault fault) {
    std::lock_guard lock(mutex_);
    indexFaults_[index] = fault;
}

void SimulatedSMC::clearFaults() {
    std::lock_guard lock(mutex_);
    keyFaults_.clear();
    indexFaults_.clear();
}

// Switching recording off keeps what was already recorded; clearRequests empties it.
void SimulatedSMC::setRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<SimulatedSMC::Request> SimulatedSMC::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimulatedSMC::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// An empty observer turns reporting off. A call already under way may still reach the old one,
// because handle works on its own copy.
void SimulatedSMC::setWriteObserver(WriteObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void SimulatedSMC::setWriteAuthorizer(WriteAuthorizer authorizer) {
    std::lock_guard lock(mutex_);
    authorizer_ = std::move(authorizer);
}

}  // namespace tw::macsim
