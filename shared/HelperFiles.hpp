#pragma once

#include <string_view>

// The helper's files on the Mac's disk. The helper keeps its options and its state markers here;
// the application's install and uninstall scripts write and remove some of them, so both ends
// take the names from this one place.
namespace tw::shared::HelperFiles {

// Created on demand by the helper.
inline constexpr std::string_view supportDirectory = "/Library/Application Support/Tidewarden";

// The code-signing requirement clients must meet; written by the install script.
inline constexpr std::string_view clientRequirement = "client-requirement";
// Empty; present while the user wants charging kept paused when the application goes away.
inline constexpr std::string_view keepLimitOnDisconnect = "keep-limit-on-disconnect";
// Empty; present while the helper has changed something that a restore must undo.
inline constexpr std::string_view stateChanged = "state-changed";
// macOS's own charge-limit setting from before the helper first changed it.
inline constexpr std::string_view macOSLimitOriginal = "macos-limit-original";

// A self-update stages the new executable next to the installed one, under this ending.
inline constexpr std::string_view stagingSuffix = ".new";

}  // namespace tw::shared::HelperFiles
