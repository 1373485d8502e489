#pragma once

#include <memory>
#include <string_view>

#include "platform/iokit/IOKit.hpp"
#include "platform/mac/Transport.hpp"

// Stand-in for setting a system power setting by name (as "SleepDisabled" is set to keep the
// Mac from sleeping). Only the Mac's root user may change them.
namespace tw::platform::iokit {

constexpr std::string_view kSleepDisabledSetting = "SleepDisabled";

// kReturnSuccess, kReturnNotPrivileged when the Mac refuses, kReturnNotResponding when it
// cannot be reached.
ReturnCode setSystemPowerSetting(std::string_view name, bool value,
                                 const std::shared_ptr<mac::Transport>& transport = nullptr);

}  // namespace tw::platform::iokit
