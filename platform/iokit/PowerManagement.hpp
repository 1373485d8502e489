#pragma once

#include <memory>
#include <string_view>

#include "platform/iokit/IOKit.hpp"
#include "platform/mac/Transport.hpp"

// Stand-in for the power-management call that changes a system power setting (such as
// "SleepDisabled"), answered by the simulated Mac. Only the Mac's root user may change one.
namespace tw::platform::iokit {

inline constexpr std::string_view kSleepDisabledSetting = "SleepDisabled";

// kReturnSuccess; kReturnNotPrivileged when the Mac refuses (not its root user, or a setting it
// does not know); kReturnNotResponding when the Mac cannot be reached.
ReturnCode setSystemPowerSetting(std::string_view name, bool value,
                                 const std::shared_ptr<mac::Transport>& transport = nullptr);

}  // namespace tw::platform::iokit
