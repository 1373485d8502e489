#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "macsim/profiles/MacProfile.hpp"
#include "platform/iokit/IOKit.hpp"
#include "smc/SMCRecord.hpp"
#include "smc/SMCValue.hpp"

namespace tw::macsim {

// Result bytes the simulated controller answers besides success and "key not found".
inline constexpr std::uint8_t kSMCResultNotReadable = 0x85;
inline constexpr std::uint8_t kSMCResultNotWritable = 0x86;
inline constexpr std::uint8_t kSMCResultSizeMismatch = 0x87;
inline constexpr std::uint8_t kSMCResultBadArgument = 0x89;

// The simulated System Management Controller: a key table answering the 80-byte records of the
// AppleSMC user client (key info, read, write, key at index). Writes to the switch keys change
// what later reads see; switchState() exposes the resulting switches for the battery physics.
//
// Thread-safe: every request and every accessor runs under one internal lock. Observers are
// called after the lock is released.
class SimulatedSMC final : public platform::iokit::Service {
  public:
    using Caller = platform::iokit::Caller;
    using ReturnCode = platform::iokit::ReturnCode;

    // A fault injected for one key (or one index of the key walk): requests that match get
    // this call result and result byte instead of an answer, and change nothing.
    struct Fault {
        Fault(ReturnCode call = 0, std::uint8_t result = 0,
              std::optional<smc::SMCCommand> onlyCommand = std::nullopt)
            : callResult(call), resultByte(result), command(onlyCommand) {}

        ReturnCode callResult = 0;
        std::uint8_t resultByte = 0;
        // Only requests with this command fail; none means every command.
        std::optional<smc::SMCCommand> command;

        bool operator==(const Fault&) const = default;
    };

    // The charge switches as the firmware would act on them.
    struct SwitchState {
        bool chargingInhibited = false;    // "CHTE", "CH0B" or "CH0C" non-zero
        bool adapterDisabled = false;      // "CHIE", "CH0I" or "CH0J" non-zero
        std::optional<std::uint8_t> led;   // "ACLC" when the Mac has the light
        std::optional<std::uint8_t> bclm;  // "BCLM" when the Mac has the firmware limit

        bool operator==(const SwitchState&) const = default;
    };

    // One request as received, for tests and diagnostics (recorded only when enabled).
    struct Request {
        Caller caller;
        std::uint8_t command = 0;
        std::string key;
        std::uint32_t index = 0;
        std::uint32_t dataSize = 0;
        std::vector<std::uint8_t> bytes;  // the value of a write

        bool operator==(const Request&) const = default;
    };

    using WriteObserver =
        std::function<void(const std::string& key, const std::vector<std::uint8_t>& bytes)>;
    using WriteAuthorizer = std::function<bool(const Caller& caller)>;

    SimulatedSMC(smc::MacChip chip, const std::vector<SMCKeyDefinition>& keys);
    explicit SimulatedSMC(const MacProfile& profile);

    // The user client's struct method: selector 2 with one 80-byte record each way.
    ReturnCode callStructMethod(const Caller& caller, std::uint32_t selector,
                                std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                                std::size_t& outputSize) override;

    // One request record, answered into `answer`; returns the call result. This is the whole
    // controller: a daemon that receives records from elsewhere calls it directly.
    ReturnCode handle(const Caller& caller, const smc::SMCRecord& request, smc::SMCRecord& answer);

    smc::MacChip chip() const { return chip_; }
    smc::SMCByteOrder byteOrder() const { return smc::byteOrderFor(chip_); }

    // --- The key table (bypasses faults and the writable flag) ---
    std::optional<SMCKeyDefinition> key(std::string_view name) const;
    // Every key in key-at-index order.
    std::vector<std::string> keyNames() const;
    // Adds or replaces a key; "#KEY" follows the number of keys.
    void putKey(SMCKeyDefinition definition);
    bool removeKey(std::string_view name);
    // Stores a number in the key's own type and this chip's byte order; throws tw::Error when
    // the key is unknown or its type holds no number.
    void setNumber(std::string_view name, double value);
    // The key's value decoded as our reader would; none for an unknown key or a non-number.
    std::optional<double> number(std::string_view name) const;

    SwitchState switchState() const;

    // --- Faults ---
    void injectFault(std::string_view name, Fault fault);
    void injectIndexFault(std::uint32_t index, Fault fault);
    void clearFaults();

    // --- Observation and policy hooks ---
    void setRecording(bool on);
    std::vector<Request> requests() const;
    void clearRequests();
    // Called after every successful write.
    void setWriteObserver(WriteObserver observer);
    // Decides who may write; refused callers get the platform's not-privileged result. Without
    // one every caller may write (everyone in this process counts as the Mac's root user).
    // It runs under the controller's lock, so it must not call back into this object.
    void setWriteAuthorizer(WriteAuthorizer authorizer);

  private:
    ReturnCode answerLocked(const Caller& caller, const smc::SMCRecord& request,
                            smc::SMCRecord& answer, bool& wrote);
    void recountLocked();
    const SMCKeyDefinition* findLocked(std::string_view name) const;

    smc::MacChip chip_;
    mutable std::mutex mutex_;
    std::map<std::uint32_t, SMCKeyDefinition> keys_;  // by FourCC: the key-at-index order
    std::unordered_map<std::uint32_t, Fault> keyFaults_;
    std::unordered_map<std::uint32_t, Fault> indexFaults_;
    bool recording_ = false;
    std::vector<Request> requests_;
    WriteObserver observer_;
    WriteAuthorizer authorizer_;
};

}  // namespace tw::macsim
