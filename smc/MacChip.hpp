#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/util/EnumNames.hpp"

namespace tw::smc {

// The processor family of this Mac.
enum class MacChip { appleSilicon, intel };

// The raw value is the case name; it is also the stored form.
inline constexpr auto kMacChipNames = enumNames<MacChip>({
    {MacChip::appleSilicon, "appleSilicon"},
    {MacChip::intel, "intel"},
});
inline constexpr std::array<MacChip, 2> kAllMacChips = kMacChipNames.values();

constexpr std::string_view rawValue(MacChip chip) {
    return kMacChipNames.name(chip);
}

// Asks the system now: Apple silicon when "hw.optional.arm64" reads as the 32-bit integer 1,
// Intel in every other case (no such setting, a failed call, 0).
MacChip detectMacChip();

// This Mac's chip, detected once per process on first use (thread-safe) and kept.
MacChip currentMacChip();

void to_json(nlohmann::json& j, MacChip chip);
void from_json(const nlohmann::json& j, MacChip& chip);

}  // namespace tw::smc
