#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace tw::smc {

// The processor family of this Mac.
enum class MacChip { appleSilicon, intel };

inline constexpr std::array<MacChip, 2> kAllMacChips = {MacChip::appleSilicon, MacChip::intel};

std::string_view rawValue(MacChip chip);
std::optional<MacChip> macChipFromRaw(std::string_view raw);

// Asks the system now: Apple silicon when "hw.optional.arm64" reads as the 32-bit integer 1,
// Intel in every other case (no such setting, a failed call, 0).
MacChip detectMacChip();

// This Mac's chip, detected once per process on first use (thread-safe) and kept.
MacChip currentMacChip();

void to_json(nlohmann::json& j, MacChip chip);
void from_json(const nlohmann::json& j, MacChip& chip);

}  // namespace tw::smc
