#pragma once

// Questions the model asks the Mac directly: its energy-mode settings and its model identifier.

#include <chrono>
#include <optional>
#include <string>

#include "core/power/PowerModeSettings.hpp"
#include "platform/process/Process.hpp"

namespace tw::model {

// How long the power-management tool may take before it is stopped and the read gives nothing.
inline constexpr std::chrono::milliseconds kPowerModesReadLimit{10000};

// The current energy modes per power source from "/usr/bin/pmset -g custom"; none when the tool
// cannot start, fails, outlives the limit, or lists no complete setting. Blocks while the tool
// runs: call it off the main actor.
std::optional<core::PowerModeSettings> readPowerModes(
    platform::process::ProcessRunner& runner = platform::process::systemProcessRunner(),
    std::chrono::milliseconds limit = kPowerModesReadLimit);

// The Mac's model identifier ("Mac14,7"); empty when the system gives none.
std::string hardwareModel();

}  // namespace tw::model
