#pragma once

// Which Macs offer macOS's High Power energy mode. The power page, the popover's energy-mode
// section, the task editor and the power-mode automation action all ask this one rule.

#include <array>
#include <string_view>

namespace tw::model {

inline constexpr std::array<std::string_view, 12> highPowerModels = {
    "MacBookPro18,2", "Mac14,6",  "Mac14,10", "Mac15,7", "Mac15,9", "Mac15,11",
    "Mac15,8",        "Mac15,10", "Mac16,5",  "Mac16,6", "Mac16,7", "Mac16,8"};

// True for a model in `highPowerModels` and for every "Mac17…" model; anything else, an empty
// or unreadable identifier included, is a Mac without High Power.
bool supportsHighPowerMode(std::string_view hardwareModel);

}  // namespace tw::model
