#pragma once

// The wording of the controller's state, in one place, so that the menu-bar item, the panel, the
// dashboard, the schedule page, the Shortcuts actions and the notifications all say the same
// thing. Pure functions: values in, text out. Numbers with one decimal never follow the
// process's locale; weekday names follow the user's time locale.

#include <optional>
#include <string>

#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeOutlook.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "core/schedule/ScheduledTask.hpp"
#include "platform/locale/TimeLocale.hpp"
#include "shared/PowerMode.hpp"

namespace tw::model {

// One- or two-word label: the panel header and the dashboard's status pill.
std::string shortTitle(const core::ChargeStatus& status);
// The status with its number: the overview header, the menu-bar tooltip, Shortcuts.
std::string title(const core::ChargeStatus& status);
// One sentence: the charge card's next-step line.
std::string detail(const core::ChargeStatus& status);
// The panel's status line: during a Heat Guard pause it names the temperature charging resumes
// at; otherwise the detail.
std::string explanation(const core::ChargeStatus& status, const core::ChargeSettings& settings);

// The step of a calibration in a few words.
std::string stepTitle(const core::CalibrationPhase& phase);

// "Automatic", "Low Power", "High Power".
std::string displayName(shared::PowerMode mode);

// The label of a scheduled task's action.
std::string title(const core::TaskAction& action);
// The label of a repeat rule; a weekly rule lists its valid days (1 = Sunday … 7 = Saturday) in
// ascending order by the given short weekday names, Sunday first.
std::string title(const core::RepeatRule& rule,
                  const platform::locale::WeekdayNames& shortWeekdays);
// The same with the short weekday names of the user's time locale.
std::string title(const core::RepeatRule& rule);

// The next-step line of an outlook.
std::string text(const core::ChargeOutlook& outlook);

// "—" for none or less than a minute, "45m" under an hour, else "1h 5m".
std::string formatMinutes(std::optional<int> minutes);

// A number with one decimal and a full stop, as "%.1f" gives it in the C locale, whatever
// locale the process runs in.
std::string formatOneDecimal(double value);

}  // namespace tw::model
