#include "smc/MacChip.hpp"

#include <cstdint>

#include "platform/sysctl/Sysctl.hpp"
#include "smc/RawEnumJson.hpp"

namespace tw::smc {

std::string_view rawValue(MacChip chip) {
    switch (chip) {
        case MacChip::appleSilicon:
            return "appleSilicon";
        case MacChip::intel:
            return "intel";
    }
    return "intel";
}

std::optional<MacChip> macChipFromRaw(std::string_view raw) {
    for (MacChip chip : kAllMacChips) {
        if (rawValue(chip) == raw) return chip;
    }
    return std::nullopt;
}

MacChip detectMacChip() {
    std::int32_t value = 0;
    std::size_t size = sizeof(value);
    const int status =
        platform::sysctl::sysctlByName("hw.optional.arm64", &value, &size, nullptr, 0);
    return status == 0 && value == 1 ? MacChip::appleSilicon : MacChip::intel;
}

MacChip currentMacChip() {
    static const MacChip chip = detectMacChip();
    return chip;
}

void to_json(nlohmann::json& j, MacChip chip) {
    detail::encodeRaw(j, rawValue(chip));
}

void from_json(const nlohmann::json& j, MacChip& chip) {
    chip = detail::decodeRaw<MacChip>(j, "MacChip", macChipFromRaw);
}

}  // namespace tw::smc
