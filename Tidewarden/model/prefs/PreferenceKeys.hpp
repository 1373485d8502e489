#pragma once

// Every key the application keeps in the user's defaults, written once here.

#include <string_view>

namespace tw::model::PreferenceKey {

// JSON values kept by the store.
inline constexpr std::string_view chargeSettings = "chargeSettings";
inline constexpr std::string_view controllerState = "controllerState";
inline constexpr std::string_view preferences = "preferences";
inline constexpr std::string_view scheduledTasks = "scheduledTasks";
inline constexpr std::string_view taskHistory = "taskHistory";
inline constexpr std::string_view lastScheduleCheck = "lastScheduleCheck";
// Obsolete: removed at every start.
inline constexpr std::string_view notifications = "notifications";

// Plain property-list values the shell and the dashboard keep themselves.
inline constexpr std::string_view updateRemindLater = "updateRemindLater";
inline constexpr std::string_view liveWindowSeconds = "liveWindowSeconds";
inline constexpr std::string_view dashboardShowsPowerFlow = "dashboardShowsPowerFlow";

// Where a stored value this version cannot read is copied before a save may overwrite it:
// the key followed by this suffix ("taskHistory.unreadable").
inline constexpr std::string_view unreadableSuffix = ".unreadable";

}  // namespace tw::model::PreferenceKey
