#include "platform/mac/MacHardware.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::mac {

namespace field = protocol::clientField;

MacSMCService::MacSMCService(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

iokit::ReturnCode MacSMCService::callStructMethod(const iokit::Caller&, std::uint32_t selector,
                                                  std::span<const std::uint8_t> input,
                                                  std::span<std::uint8_t> output,
                                                  std::size_t& outputSize) {
    outputSize = 0;
    try {
        auto transport = transportOrSystem(transport_);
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
        for (int i = 1; i < 5; ++i) result = result << 8 | std::uint8_t(reply[std::size_t(i)]);
        std::size_t size = reply.size() - protocol::kSMCFrameHeaderBytes;
        if (size > output.size()) return iokit::kReturnError;
        std::memcpy(output.data(), reply.data() + protocol::kSMCFrameHeaderBytes, size);
        outputSize = size;
        return static_cast<iokit::ReturnCode>(result);
    } catch (const tw::Error&) {
        return iokit::kReturnNotResponding;
    }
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
        for (const auto& b : reply.value(field::bytes, OrderedJson::array())) {
            if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
            bytes.push_back(std::uint8_t(b.get<unsigned>()));
        }
        return bytes;
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

MacHardwareInstallation::MacHardwareInstallation(std::string smcServiceClass,
                                                 std::shared_ptr<Transport> transport)
    : smc_(std::move(smcServiceClass), std::make_shared<MacSMCService>(transport)),
      settings_(std::make_shared<MacSystemSettings>(transport)) {}

}  // namespace tw::platform::mac
