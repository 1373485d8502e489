#include "platform/mac/MacHardware.hpp"

#include <nlohmann/json.hpp>

#include <cstring>

#include "platform/mac/Protocol.hpp"

namespace tw::platform::mac {

namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

bool unhex(const std::string& text, std::span<std::uint8_t> out) {
    if (text.size() != out.size() * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = std::uint8_t(hi << 4 | lo);
    }
    return true;
}

}  // namespace

MacSMCService::MacSMCService(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

iokit::ReturnCode MacSMCService::callStructMethod(const iokit::Caller&, std::uint32_t selector,
                                                  std::span<const std::uint8_t> input,
                                                  std::span<std::uint8_t> output, std::size_t& outputSize) {
    outputSize = 0;
    try {
        auto transport = transportOrSystem(transport_);
        std::string request(1, protocol::kSMCFrameTag);
        for (int shift = 24; shift >= 0; shift -= 8) request.push_back(char((selector >> shift) & 0xff));
        request.append(reinterpret_cast<const char*>(input.data()), input.size());
        if (auto reply = transport->callBinary(request)) {
            if (reply->size() < protocol::kSMCFrameHeaderBytes || reply->front() != protocol::kSMCFrameTag) {
                return iokit::kReturnError;
            }
            std::uint32_t result = 0;
            for (int i = 1; i < 5; ++i) result = result << 8 | std::uint8_t((*reply)[std::size_t(i)]);
            std::size_t size = reply->size() - protocol::kSMCFrameHeaderBytes;
            if (size > output.size()) return iokit::kReturnError;
            std::memcpy(output.data(), reply->data() + protocol::kSMCFrameHeaderBytes, size);
            outputSize = size;
            return static_cast<iokit::ReturnCode>(result);
        }
        OrderedJson reply = transport->call({{std::string(protocol::kOp), protocol::op::smcCall},
                                                          {"selector", selector},
                                                          {"record", hex(input)}});
        if (!reply.value(protocol::kOk, false)) return iokit::kReturnBadArgument;
        std::string answer = reply.value("record", std::string());
        if (answer.size() / 2 > output.size() || !unhex(answer, output.first(answer.size() / 2))) {
            return iokit::kReturnError;
        }
        outputSize = answer.size() / 2;
        return reply.value("result", iokit::kReturnError);
    } catch (const tw::Error&) {
        return iokit::kReturnNotResponding;
    }
}

MacSystemSettings::MacSystemSettings(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

std::optional<std::vector<std::uint8_t>> MacSystemSettings::value(std::string_view name) const {
    try {
        OrderedJson reply = transportOrSystem(transport_)->call(
            {{std::string(protocol::kOp), protocol::op::sysctl}, {"name", std::string(name)}});
        if (!reply.value(protocol::kOk, false) || !reply.value("found", false)) return std::nullopt;
        std::vector<std::uint8_t> bytes;
        for (const auto& b : reply.value("bytes", OrderedJson::array())) {
            if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
            bytes.push_back(std::uint8_t(b.get<unsigned>()));
        }
        return bytes;
    } catch (const tw::Error&) {
        return std::nullopt;
    }
}

MacHardwareInstallation::MacHardwareInstallation(std::string smcServiceClass, std::shared_ptr<Transport> transport)
    : smc_(std::move(smcServiceClass), std::make_shared<MacSMCService>(transport)),
      settings_(std::make_shared<MacSystemSettings>(transport)) {}

}  // namespace tw::platform::mac
