/*
 * Tells Apple silicon from Intel by one system setting, and codes the answer as JSON by its case
 * name. currentMacChip keeps the first result of detectMacChip, so a query that failed then stays
 * Intel for the whole process.
 */
#include "smc/MacChip.hpp"

#include <cstdint>

#include "platform/json/EnumJson.hpp"
#include "platform/sysctl/Sysctl.hpp"

namespace tw::smc {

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
    encodeEnumName(j, kMacChipNames, chip);
}

void from_json(const nlohmann::json& j, MacChip& chip) {
    chip = decodeEnumName(j, kMacChipNames, "MacChip");
}

}  // namespace tw::smc
