#pragma once

#include <string_view>

namespace tw::shared::HelperConstants {

// The helper's Mach service name; also its launch-daemon label, its code-signing identifier and
// its log subsystem.
inline constexpr std::string_view machServiceName = "app.tidewarden.helper";
inline constexpr std::string_view appBundleIdentifier = "app.tidewarden.macos";
// What the helper answers to a version query; any other answer means an outdated helper.
inline constexpr std::string_view helperVersion = "1.3.5";
inline constexpr std::string_view helperPath =
    "/Library/PrivilegedHelperTools/app.tidewarden.helper";
// Seconds without a heartbeat after which the helper counts the application as gone.
inline constexpr double heartbeatTimeout = 90.0;
// At or below this level the adapter is never left switched off.
inline constexpr int safetyFloorPercent = 10;
inline constexpr std::string_view appRequirement = R"(identifier "app.tidewarden.macos")";
inline constexpr std::string_view helperRequirement = R"(identifier "app.tidewarden.helper")";

}  // namespace tw::shared::HelperConstants
