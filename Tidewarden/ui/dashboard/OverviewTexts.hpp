#pragma once

// What the dashboard window and its overview page show, worked out from the model's values
// without any widget: the section vocabulary, the status pill, the live strip's tiles, the charge
// card's label, level and chips, the calibration card's texts and the two info cards' rows. The
// widgets only lay these out, so every rule here is tested on plain values.

#include <QLocale>
#include <QString>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/ui/design/Color.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "core/battery/BatterySnapshot.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "platform/time/Date.hpp"

namespace tw::dashboard {

using model::DashboardSection;

// ---- Sections ---------------------------------------------------------------------------

struct SectionInfo {
    QString title;
    QString subtitle;
    std::string symbol;
    design::Tone tone;
};

// The sidebar entry and page header of a section; only the power page's subtitle depends on the
// Mac (whether it has a MagSafe light).
SectionInfo sectionInfo(DashboardSection section, bool hasMagSafe);

inline constexpr std::array<DashboardSection, 5> kPrimarySections = {
    DashboardSection::overview, DashboardSection::history, DashboardSection::charging,
    DashboardSection::power, DashboardSection::schedule};
inline constexpr std::array<DashboardSection, 2> kSettingsSections = {DashboardSection::general,
                                                                      DashboardSection::system};

// Whether a status pill carries its dot: for the statuses where something is happening, not for
// a hold, a drift or running on battery.
bool pillShowsDot(const core::ChargeStatus& status);

// ---- Live window ------------------------------------------------------------------------

// How much time the overview's live charts show, in seconds.
enum class LiveWindow { oneMinute = 60, fiveMinutes = 300, fifteenMinutes = 900 };
inline constexpr std::array<LiveWindow, 3> kAllLiveWindows = {
    LiveWindow::oneMinute, LiveWindow::fiveMinutes, LiveWindow::fifteenMinutes};

constexpr int seconds(LiveWindow window) {
    return static_cast<int>(window);
}
// Exactly 60, 300 or 900; anything else is no window.
std::optional<LiveWindow> liveWindowFromSeconds(long long seconds);
// "1 min", "5 min", "15 min".
QString title(LiveWindow window);

// The picker's two-way link with the stored "liveWindowSeconds": reading takes 60 and 900 as
// they are and anything else (300, nothing stored, any other number) as five minutes; writing
// stores the window's seconds.
namespace LiveWindowBinding {
LiveWindow get(std::optional<long long> stored);
long long set(LiveWindow window);
}  // namespace LiveWindowBinding

// ---- Live strip -------------------------------------------------------------------------

struct LiveStripSegment {
    std::string symbol;
    design::Color color;
    QString label;
    QString value;
    QString unit;  // empty for none
    QString help;
    bool operator==(const LiveStripSegment&) const = default;
};

// The time tile: "To full" while plugged in with the adapter on, else "Time left".
LiveStripSegment timeToGoTile(const std::optional<core::BatterySnapshot>& snapshot,
                              const std::optional<core::ChargeDecision>& decision);

// The five tiles in display order: charger, Mac, battery, temperature, time.
std::array<LiveStripSegment, 5> liveSegments(const std::optional<core::BatterySnapshot>& snapshot,
                                             const std::optional<core::ChargeDecision>& decision);

// ---- Charge control card ----------------------------------------------------------------

// "Limit 80%", "Limit 80% · from 75%" with a Drift floor, "Limit 85%" while a limit is dragged.
QString limitDragLabel(int limit, std::optional<int> floor, std::optional<int> draft);

// The level at which charging resumes while Drift is on; none with Drift off.
std::optional<int> sailingFloor(const core::ChargeSettings& effective);

// "—" without a reading; else the level the engine decides with, as a whole percentage and "%".
QString levelText(const std::optional<core::BatterySnapshot>& snapshot,
                  const core::ChargeSettings& effective);

struct ModeChipFields {
    QString title;
    std::optional<QString> value;
    std::string symbol;
    bool on = false;
    QString help;
    bool operator==(const ModeChipFields&) const = default;
};

// Drift, Heat and Auto discharge, in that order. Auto discharge is never on where the Mac cannot
// switch its charger off.
std::array<ModeChipFields, 3> modeChips(const core::ChargeSettings& settings,
                                        bool canDischargePluggedIn);

// ---- Calibration card -------------------------------------------------------------------

// "Mar 14, 2026" or "14 Mar 2026" by the user's region: the abbreviated date, no time.
QString abbreviatedDate(Date date, const QLocale& locale = QLocale());
// "14 Mar" / "Mar 14": day and abbreviated month in the user's locale.
QString dayAndMonth(Date date, const QLocale& locale = QLocale());

QString calibrationStatusLine(const std::optional<Date>& lastCalibration,
                              const QLocale& locale = QLocale());

struct StartButtonState {
    bool enabled = false;
    QString help;
    bool operator==(const StartButtonState&) const = default;
};
StartButtonState calibrationStartButton(bool pluggedIn, bool canDischargePluggedIn);

// The progress line of the running step, on the executor's clock `now`; none without a reading.
std::optional<QString> stepDetail(const core::CalibrationPhase& phase,
                                  const std::optional<core::BatterySnapshot>& snapshot,
                                  const core::ChargeSettings& effective, Date now);

// ---- Health and adapter cards -----------------------------------------------------------

struct InfoRowFields {
    QString label;
    QString value;
    std::optional<design::Tone> tone;
    std::optional<std::string> symbol;
    bool operator==(const InfoRowFields&) const = default;
};

design::Tone healthTone(const std::optional<core::BatterySnapshot>& snapshot,
                        model::HealthSource source);

// `healthText` is the model's health text of the reading (none without a reading).
std::vector<InfoRowFields> healthRows(const std::optional<core::BatterySnapshot>& snapshot,
                                      model::HealthSource source,
                                      const std::optional<std::string>& healthText,
                                      const std::optional<Date>& lastCalibration,
                                      const QLocale& locale = QLocale());

// The adapter's six rows; none while no adapter is connected.
std::optional<std::vector<InfoRowFields>> adapterRows(
    const std::optional<core::BatterySnapshot>& snapshot);
// The sentence under "Not connected".
QString adapterMissingText(const std::optional<core::BatterySnapshot>& snapshot);

}  // namespace tw::dashboard
