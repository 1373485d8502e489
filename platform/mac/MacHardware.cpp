/*
 * Answers hardware questions by asking the Mac over a transport: SMC struct calls travel as binary
 * frames, system settings as JSON requests. A client opened from the SMC service remembers
 * key-information answers, while a call on the service itself goes to the Mac each time. A
 * tw::Error raised on the way ends here, as a return code or an empty value. The installation
 * gives both services the same transport.
 */
#include "platform/mac/MacHardware.hpp"

#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::mac {

namespace field = protocol::clientField;

namespace {

// One struct-method call carried to the Mac.
iokit::ReturnCode callOnMac(const std::shared_ptr<Transport>& configured, std::uint32_t selector,
                            std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                            std::size_t& outputSize) {
    // Set again only after a reply has been copied, so every failing path leaves the caller with a
    // size of zero.
    outputSize = 0;
    try {
        auto transport = transportOrSystem(configured);
        // The frame is the tag, the selector as four bytes with the highest first, then the raw
        // input. Selector 2 goes out as 00 00 00 02.
        std::string request(1, protocol::kSMCFrameTag);
        for (int shift = 24; shift >= 0; shift -= 8)
            request.push_back(char((selector >> shift) & 0xff));
        request.append(reinterpret_cast<const char*>(input.data()), input.size());
        std::string reply = transport->callBinary(request);
        if (reply.size() < protocol::kSMCFrameHeaderBytes ||
            reply.front() != protocol::kSMCFrameTag) {
            return iokit::kReturnError;
        }
        std::uint32_t result = 0;
        // The result code follows the tag, highest byte first: 00 00 01 02 gives 258. The cast to
        // an unsigned byte keeps a char of 0x80 or more from spreading its sign over the higher
        // bits.
        for (int i = 1; i < 5; ++i) result = result << 8 | std::uint8_t(reply[std::size_t(i)]);
        std::size_t size = reply.size() - protocol::kSMCFrameHeaderBytes;
        // A reply too big for the caller's buffer is refused whole, before anything is copied, and
        // not cut short.
        if (size > output.size()) return iokit::kReturnError;
        std::memcpy(output.data(), reply.data() + protocol::kSMCFrameHeaderBytes, size);
        outputSize = size;
        // The Mac's own code is passed on even when it reports a failure, together with whatever
        // bytes came with it.
        return static_cast<iokit::ReturnCode>(result);
    } catch (const tw::Error&) {
        return iokit::kReturnNotResponding;
    }
}

// The size is compared first, so the command byte is looked at only in a record of full length.
bool isKeyInfoRequest(std::span<const std::uint8_t> input) {
    return input.size() == protocol::kSMCRecordBytes &&
           input[protocol::kSMCRecordCommandOffset] == protocol::kSMCKeyInfoCommand;
}

// One open user client, keeping the key-information answers it got (see MacSMCService).
class KeyInfoKeepingClient final : public iokit::Service {
  public:
    explicit KeyInfoKeepingClient(std::shared_ptr<Transport> transport)
        : transport_(std::move(transport)) {}

    // Requests other than key information pass straight through. The rest are looked up first, and
    // the Mac is asked only when no kept answer fits.
    iokit::ReturnCode callStructMethod(const iokit::Caller&, std::uint32_t selector,
                                       std::span<const std::uint8_t> input,
                                       std::span<std::uint8_t> output,
                                       std::size_t& outputSize) override {
        if (!isKeyInfoRequest(input))
            return callOnMac(transport_, selector, input, output, outputSize);
        // The whole request is the key: selector, key and command, every other field zero.
        std::string request(4, '\0');
        // Shifts of 24, 16, 8 and 0 put the selector in front, so equal records sent under
        // different selectors are kept apart.
        for (int i = 0; i < 4; ++i) request[std::size_t(i)] = char(selector >> (24 - 8 * i));
        request.append(reinterpret_cast<const char*>(input.data()), input.size());
        {
            std::lock_guard lock(mutex_);
            auto known = answers_.find(request);
            // A kept answer larger than this caller's buffer is passed over, and the call goes to
            // the Mac instead.
            if (known != answers_.end() && known->second.size() <= output.size()) {
                std::memcpy(output.data(), known->second.data(), known->second.size());
                outputSize = known->second.size();
                return iokit::kReturnSuccess;
            }
        }
        // The lock is not held here, so a slow answer does not hold up other threads. Two threads
        // may therefore both ask for the same key.
        const iokit::ReturnCode result = callOnMac(transport_, selector, input, output, outputSize);
        // Only a full answer that found the key is kept.
        if (result == iokit::kReturnSuccess && outputSize == protocol::kSMCRecordBytes &&
            output[protocol::kSMCRecordResultOffset] == 0) {
            std::lock_guard lock(mutex_);
            // If another thread stored this request meanwhile, emplace leaves its entry in place.
            answers_.emplace(std::move(request),
                             std::string(reinterpret_cast<const char*>(output.data()), outputSize));
        }
        return result;
    }

  private:
    std::shared_ptr<Transport> transport_;
    std::mutex mutex_;
    // Guarded by mutex_. Maps selector and record to the full reply record; entries are never
    // dropped and last as long as the client.
    std::unordered_map<std::string, std::string> answers_;
};

}  // namespace

MacSMCService::MacSMCService(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

std::shared_ptr<iokit::Service> MacSMCService::newUserClient(const iokit::Caller&, std::uint32_t) {
    // Each client starts with no kept answers and shares only the transport with the others.
    return std::make_shared<KeyInfoKeepingClient>(transport_);
}

iokit::ReturnCode MacSMCService::callStructMethod(const iokit::Caller&, std::uint32_t selector,
                                                  std::span<const std::uint8_t> input,
                                                  std::span<std::uint8_t> output,
                                                  std::size_t& outputSize) {
    return callOnMac(transport_, selector, input, output, outputSize);
}

MacSystemSettings::MacSystemSettings(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

std::optional<std::vector<std::uint8_t>> MacSystemSettings::value(std::string_view name) const {
    try {
        OrderedJson reply = transportOrSystem(transport_)
                                ->call({{std::string(protocol::kOp), protocol::op::sysctl},
                                        {field::name, std::string(name)}});
        if (!reply.value(protocol::kOk, false) || !reply.value(field::found, false)) {
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes;
        // A setting that was found but carries no bytes gives an empty vector, which differs from
        // none.
        for (const auto& b : reply.value(field::bytes, OrderedJson::array())) {
            // One element that is not a whole number from 0 to 255, such as 256 or -1, discards
            // the entire value.
            if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
            bytes.push_back(std::uint8_t(b.get<unsigned>()));
        }
        return bytes;
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

// The transport is copied into both services, not moved, since each initializer needs it.
MacHardwareInstallation::MacHardwareInstallation(std::string smcServiceClass,
                                                 std::shared_ptr<Transport> transport)
    : smc_(std::move(smcServiceClass), std::make_shared<MacSMCService>(transport)),
      settings_(std::make_shared<MacSystemSettings>(transport)) {}

}  // namespace tw::platform::mac
