/*
 * Turns readings, decisions and settings into the words, figures, symbols and tones that the
 * dashboard shows. The functions keep no state and read no model: what they need comes in as
 * arguments, and a missing reading gives a dash, a fallback sentence or an empty optional.
 * liveSegments feeds the live strip, while healthRows, healthTone, adapterRows and
 * adapterMissingText feed the two information cards. Number and level formatting is left to the
 * present helpers, so the functions here mostly choose which value and wording apply.
 */
#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"

#include <QDateTime>
#include <QTimeZone>
#include <algorithm>
#include <cmath>

#include "Tidewarden/model/charging/ChargeActions.hpp"
#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/present/HealthText.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/PowerSource.hpp"
#include "Tidewarden/present/ShownLevel.hpp"
#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "core/charge/ChargeController.hpp"
#include "platform/qt/QtStrings.hpp"
#include "platform/util/Overloaded.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

namespace {

using core::ChargeStatus;

// Stands in wherever a figure is missing, so a row or tile keeps its place and label.
const QString kDash = toQString(present::kNoValue);

QString percentage(long long value) {
    return toQString(present::percentText(value));
}

QString oneDecimal(double value) {
    return toQString(present::formatNumber("%.1f", value));
}

// The calendar day in the computer's time zone, not in UTC: 23:30 UTC on the 14th is already the
// 15th two hours further east. Milliseconds are rounded, so a fraction just below a whole one
// isn't cut down.
QDate localDate(Date date) {
    return QDateTime::fromMSecsSinceEpoch(
               static_cast<qint64>(std::llround(unixSeconds(date) * 1000.0)))
        .toLocalTime()
        .date();
}

}  // namespace

// ---- Sections ---------------------------------------------------------------------------

SectionInfo sectionInfo(DashboardSection section, bool hasMagSafe) {
    using design::Tone;
    // There is no default label, which lets a compiler warn when a new section isn't handled. The
    // return after the switch covers a value outside the listed ones.
    switch (section) {
        case DashboardSection::overview:
            return {"Dashboard", "Live state of your battery, charger and apps", "square.grid.2x2",
                    Tone::info};
        case DashboardSection::history:
            return {"History", "Battery level, power, temperature and health over time",
                    "chart.line.uptrend.xyaxis", Tone::danger};
        case DashboardSection::charging:
            return {"Charging", "Limit, Drift, Heat Guard, discharge and calibration",
                    "bolt.batteryblock", Tone::warning};
        case DashboardSection::power:
            return {"Power",
                    hasMagSafe ? "Energy mode, keep awake and MagSafe light"
                               : "Energy mode and keep awake",
                    "bolt.horizontal.circle", Tone::success};
        case DashboardSection::schedule:
            return {"Schedule", "Automatic charging tasks", "calendar.badge.clock",
                    Tone::processing};
        case DashboardSection::general:
            return {"General", "Startup, appearance, notifications and the menu bar", "gearshape",
                    Tone::neutral};
        case DashboardSection::system:
            return {"System", "Charging helper, diagnostics and uninstall",
                    "wrench.and.screwdriver", Tone::neutral};
    }
    return {"", "", "", Tone::neutral};
}

// Written as a list of exceptions: a status kind added later shows the dot unless it is named
// here.
bool pillShowsDot(const ChargeStatus& status) {
    return !(status.is<ChargeStatus::Holding>() || status.is<ChargeStatus::Sailing>() ||
             status.is<ChargeStatus::OnBattery>());
}

// ---- Live window ------------------------------------------------------------------------

std::optional<LiveWindow> liveWindowFromSeconds(long long value) {
    // Only an exact length matches; a number between two windows gives nothing instead of the
    // nearest one.
    for (LiveWindow window : kAllLiveWindows) {
        if (seconds(window) == value) return window;
    }
    return std::nullopt;
}

QString title(LiveWindow window) {
    // Whole-number division, so 300 seconds gives "5 min"; a window that isn't a whole number of
    // minutes would lose its rest.
    return QString::number(seconds(window) / 60) + QStringLiteral(" min");
}

namespace LiveWindowBinding {

// Unlike liveWindowFromSeconds this never fails: an absent or unknown stored number falls back to
// five minutes, so a 300 needs no line of its own.
LiveWindow get(std::optional<long long> stored) {
    if (stored == 60) return LiveWindow::oneMinute;
    if (stored == 900) return LiveWindow::fifteenMinutes;
    return LiveWindow::fiveMinutes;
}

long long set(LiveWindow window) {
    return seconds(window);
}

}  // namespace LiveWindowBinding

// ---- Live strip -------------------------------------------------------------------------

LiveStripSegment timeToGoTile(const std::optional<core::BatterySnapshot>& snapshot,
                              const std::optional<core::ChargeDecision>& decision) {
    // The unit is left empty in both branches, because the formatted time is the whole text of the
    // figure.
    LiveStripSegment tile{"clock.fill", design::Palette::accent(), {}, {}, {}, {}};
    if (snapshot && present::adapterRunsMac(*snapshot, decision)) {
        tile.label = QStringLiteral("To full");
        // The adapter can run the Mac while the battery isn't charging, for instance when it is
        // held at the limit. There is no time to full then, so the tile keeps its label and shows
        // a dash.
        tile.value = snapshot->isCharging
                         ? toQString(model::formatMinutes(snapshot->timeToFullMinutes))
                         : kDash;
        tile.help = QStringLiteral("Time until the battery reaches the limit or full");
    } else {
        tile.label = QStringLiteral("Time left");
        // Also reached without a reading, when the tile says "Time left" with a dash.
        tile.value =
            snapshot ? toQString(model::formatMinutes(snapshot->timeToEmptyMinutes)) : kDash;
        tile.help = QStringLiteral("Battery time left at the current power use");
    }
    return tile;
}

std::array<LiveStripSegment, 5> liveSegments(const std::optional<core::BatterySnapshot>& snapshot,
                                             const std::optional<core::ChargeDecision>& decision) {
    // Worked out once from the reading and shared by the charger, Mac and battery tiles, so their
    // watts belong to the same moment.
    std::optional<core::PowerFlow> flow;
    if (snapshot) flow = core::PowerFlow(*snapshot);

    LiveStripSegment charger{
        "powerplug.fill",          design::Tone(design::Tone::processing).solid(),
        QStringLiteral("Charger"), kDash,
        QStringLiteral("W"),       QStringLiteral("Power coming in from the charger")};
    // Being unplugged is checked before the flow, so the tile says "Off" without a unit instead of
    // a wattage. With no reading neither branch runs, and the dash and "W" from above stay.
    if (snapshot && !snapshot->isPluggedIn) {
        charger.value = QStringLiteral("Off");
        charger.unit.clear();
    } else if (flow) {
        charger.value = oneDecimal(flow->adapterInW);
    }

    LiveStripSegment mac{
        "laptopcomputer",          design::Palette::accent(),
        QStringLiteral("MacBook"), flow ? oneDecimal(flow->systemLoadW) : kDash,
        QStringLiteral("W"),       QStringLiteral("Power the whole Mac is using right now")};

    QString batteryValue = kDash;
    if (flow) {
        // A signed format would show a tiny flow as "+0.0" or "-0.0". Anything that would round to
        // zero is therefore written plainly: -0.04 gives "0.0", while -0.06 gives "-0.1" and 12.34
        // gives "+12.3".
        batteryValue = std::fabs(flow->batteryW) < 0.05
                           ? QStringLiteral("0.0")
                           : toQString(present::formatNumber("%+.1f", flow->batteryW));
    }
    LiveStripSegment battery{
        "bolt.batteryblock.fill",
        design::Tone(design::Tone::success).solid(),
        QStringLiteral("Battery"),
        batteryValue,
        QStringLiteral("W"),
        QStringLiteral("Positive while the battery charges, negative while it powers the Mac")};

    // The reader gives NaN for a temperature it could not read: that is no figure at all.
    const QString temperatureValue = toQString(present::figureText(
        "%.1f", snapshot ? std::optional(snapshot->temperatureC) : std::nullopt));
    LiveStripSegment temperature{
        "thermometer.medium",
        design::Tone(design::Tone::warning).solid(),
        QStringLiteral("Temperature"),
        temperatureValue,
        QStringLiteral("°C"),
        QStringLiteral("Battery temperature. Batteries wear faster when charged warm.")};

    // The order is fixed: LiveStrip gives each entry to the tile with the same index, so a swap
    // here moves the figures on screen.
    return {charger, mac, battery, temperature, timeToGoTile(snapshot, decision)};
}

// ---- Charge control card ----------------------------------------------------------------

QString limitDragLabel(int limit, std::optional<int> floor, std::optional<int> draft) {
    // A draft, the value under the user's finger, takes the place of the limit. With a limit of 80
    // and a floor of 75 the label names both; with a draft of 90 it names only 90, because the
    // floor belongs to the stored limit.
    const QString label = QStringLiteral("Limit ") + percentage(draft.value_or(limit));
    if (draft || !floor) return label;
    return label + QStringLiteral(" · from ") + percentage(*floor);
}

std::optional<int> sailingFloor(const core::ChargeSettings& effective) {
    return present::rechargeFloor(effective);
}

QString levelText(const std::optional<core::BatterySnapshot>& snapshot,
                  const core::ChargeSettings& effective) {
    // The level comes from the same helper as in stepDetail, so the two show the same whole number
    // for the same reading and settings.
    const auto level = present::shownLevel(snapshot, effective);
    if (!level) return kDash;
    return percentage(level->whole);
}

std::array<ModeChipFields, 3> modeChips(const core::ChargeSettings& settings,
                                        bool canDischargePluggedIn) {
    // Drift's level is a distance below the limit, not a battery level: with a limit of 80 and a
    // level of 5, charging starts again at about 75. The chip and its help text share the
    // formatted number.
    const QString level = percentage(settings.sailingLevel);
    return {{
        {QStringLiteral("Drift"), level, "sailboat", settings.sailingEnabled,
         QStringLiteral("Let the battery drift ") + level +
             QStringLiteral(" below the limit before charging again.")},
        {QStringLiteral("Heat"),
         toQString(present::formatNumber("%.0f°", settings.maxTemperatureC)), "thermometer.sun",
         settings.heatProtectionEnabled,
         toQString(present::formatNumber("Pause charging while the battery is above %.0f °C.",
                                         settings.maxTemperatureC))},
        {QStringLiteral("Auto discharge"), std::nullopt, "arrow.down.to.line",
         settings.automaticDischarge && canDischargePluggedIn,
         QStringLiteral("Run on battery down to the limit whenever the battery is above it.")},
    }};
}

// ---- Calibration card -------------------------------------------------------------------

QString abbreviatedDate(Date date, const QLocale& locale) {
    // "Mar 14, 2026", or "14 Mar 2026" in a region that writes the day first.
    return design::dateNames(locale).toString(localDate(date), design::dayMonthYearPattern(locale));
}

// The same local day as abbreviatedDate but without the year, for the narrow row of the health
// card.
QString dayAndMonth(Date date, const QLocale& locale) {
    return design::dateNames(locale).toString(localDate(date), design::dayMonthPattern(locale));
}

QString calibrationStatusLine(const std::optional<Date>& lastCalibration, const QLocale& locale) {
    if (!lastCalibration) {
        return QStringLiteral(
            "Never calibrated. It keeps the percentage accurate and takes a few hours.");
    }
    return QStringLiteral("Last calibrated ") + abbreviatedDate(*lastCalibration, locale) +
           QStringLiteral(".");
}

StartButtonState calibrationStartButton(bool pluggedIn, bool canDischargePluggedIn) {
    // Checked first, because plugging in wouldn't help a Mac that can't discharge while connected.
    // The reason is shown in place of the advice to connect the adapter.
    if (!canDischargePluggedIn)
        return {false, toQString(model::ChargeActions::cannotDischargeText)};
    if (pluggedIn) return {true, QStringLiteral("Start the five steps now")};
    return {false, QStringLiteral("Connect the adapter to calibrate")};
}

// The line under the running calibration step. Without a level to show there is no line at all,
// even for the hold step, whose text doesn't use the level.
std::optional<QString> stepDetail(const core::CalibrationPhase& phase,
                                  const std::optional<core::BatterySnapshot>& snapshot,
                                  const core::ChargeSettings& effective, Date now) {
    const auto shown = present::shownLevel(snapshot, effective);
    if (!shown) return std::nullopt;
    const QString level = percentage(shown->whole);
    using P = core::CalibrationPhase;
    // Each phase has its own handler and there is no catch-all, so a phase added to
    // CalibrationPhase fails to compile until it gets a text here.
    return std::visit(
        tw::Overloaded{
            [&](const P::ChargeToFull&) {
                return QStringLiteral("Now ") + level + QStringLiteral(", charging to ") +
                       percentage(100);
            },
            [&](const P::RechargeToFull&) {
                return QStringLiteral("Now ") + level + QStringLiteral(", charging to ") +
                       percentage(100);
            },
            [&](const P::HoldFull& hold) {
                // The end of the hold is its start plus the fixed length, and what remains is
                // counted from the given clock, so the text moves on only when a newer time is
                // passed in.
                const double left = secondsBetween(
                    now, addSeconds(hold.since, core::ChargeController::calibrationHoldSeconds));
                // Rounded up, so the last minute reads 1 and not 0: 90 seconds left gives 2 and 60
                // gives 1. Less than a second, or an end already past, gives 0 and never a
                // negative number.
                const long long minutes =
                    left < 1 ? 0 : static_cast<long long>(std::ceil(left / 60.0));
                return QStringLiteral("About ") + QString::number(minutes) +
                       QStringLiteral(" min left");
            },
            [&](const P::DischargeToLow&) {
                return QStringLiteral("Now ") + level + QStringLiteral(", running down to ") +
                       percentage(core::ChargeController::calibrationLowPercent);
            },
            [&](const P::ReturnToLimit&) {
                return QStringLiteral("Now ") + level + QStringLiteral(", back to ") +
                       percentage(present::shownLimit(effective));
            },
        },
        phase.value);
}

// ---- Health and adapter cards -----------------------------------------------------------

design::Tone healthTone(const std::optional<core::BatterySnapshot>& snapshot,
                        model::HealthSource source) {
    using design::Tone;
    // No reading is neutral, not bad: the card has no colour to judge yet.
    if (!snapshot) return Tone::neutral;
    // An unknown design capacity gives 0 %, shown as wear.
    const double health = present::healthPercent(*snapshot, source);
    // Both bounds belong to the better tone: 85 is success, 84.9 is warning, 75 is still warning
    // and 74.9 is danger.
    if (health >= 85) return Tone::success;
    if (health >= 75) return Tone::warning;
    return Tone::danger;
}

// Returns five rows in the same order whatever is missing. The health card relies on that to
// update its rows in place, since a different count makes it rebuild them all.
std::vector<InfoRowFields> healthRows(const std::optional<core::BatterySnapshot>& snapshot,
                                      model::HealthSource source,
                                      const std::optional<std::string>& healthText,
                                      const std::optional<Date>& lastCalibration,
                                      const QLocale& locale) {
    std::vector<InfoRowFields> rows;
    // False without a reading, so the label then says "hardware" whatever the source. If a reading
    // turns it to "macOS", the changed label makes the card replace that row.
    const bool macOS = snapshot && present::usesMacOSHealth(*snapshot, source);
    QString health = kDash;
    if (snapshot && healthText) {
        health = toQString(*healthText);
        // Puts a space before the sign, so "92%" becomes "92 %".
        health.replace(QStringLiteral("%"), QStringLiteral(" %"));
    }
    // The row gets the same tone as the card's icon, but none without a reading, so the dash stays
    // uncoloured.
    rows.push_back({QStringLiteral("Health (") +
                        (macOS ? QStringLiteral("macOS") : QStringLiteral("hardware")) +
                        QStringLiteral(")"),
                    health, snapshot ? std::optional(healthTone(snapshot, source)) : std::nullopt,
                    std::nullopt});
    rows.push_back({QStringLiteral("Cycles"),
                    snapshot ? QString::number(snapshot->cycleCount) : kDash, std::nullopt,
                    std::nullopt});
    rows.push_back({QStringLiteral("Full charge"),
                    snapshot ? toQString(present::groupedNumber(snapshot->maxCapacity)) +
                                   QStringLiteral(" / ") +
                                   toQString(present::groupedNumber(snapshot->designCapacity)) +
                                   QStringLiteral(" mAh")
                             : kDash,
                    std::nullopt, std::nullopt});
    // The condition is optional even in a reading. When it is there, tone and symbol change
    // together: a seal for normal, a triangle for anything else.
    if (snapshot && snapshot->condition) {
        const bool normal = core::BatteryCondition::isNormal(*snapshot->condition);
        rows.push_back({QStringLiteral("Condition"), toQString(*snapshot->condition),
                        normal ? design::Tone::success : design::Tone::warning,
                        normal ? "checkmark.seal.fill" : "exclamationmark.triangle.fill"});
    } else {
        rows.push_back({QStringLiteral("Condition"), kDash, std::nullopt, std::nullopt});
    }
    // Comes from the settings, not the reading, so the date shows even while the other rows are
    // dashes.
    rows.push_back(
        {QStringLiteral("Calibrated"),
         lastCalibration ? dayAndMonth(*lastCalibration, locale) : QStringLiteral("Never"),
         std::nullopt, std::nullopt});
    return rows;
}

std::optional<std::vector<InfoRowFields>> adapterRows(
    const std::optional<core::BatterySnapshot>& snapshot) {
    // Both having no reading and having no adapter in it end here; adapterMissingText tells the
    // two apart.
    if (!snapshot || !snapshot->adapter) return std::nullopt;
    const core::AdapterInfo& adapter = *snapshot->adapter;
    // The adapter's text fields may each be missing on their own; such a row stays with a dash,
    // which keeps the count at six.
    auto orDash = [](const std::optional<std::string>& text) {
        return text ? toQString(*text) : kDash;
    };
    return std::vector<InfoRowFields>{
        {QStringLiteral("Rated"), QString::number(adapter.watts) + QStringLiteral(" W"), {}, {}},
        {QStringLiteral("Voltage"),
         toQString(present::formatNumber("%.1f V", adapter.voltageV)),
         {},
         {}},
        {QStringLiteral("Max current"),
         toQString(present::formatNumber("%.2f A", adapter.currentA)),
         {},
         {}},
        {QStringLiteral("Maker"), orDash(adapter.manufacturer), {}, {}},
        {QStringLiteral("Model"), orDash(adapter.name), {}, {}},
        {QStringLiteral("Firmware"), orDash(adapter.firmware), {}, {}},
    };
}

QString adapterMissingText(const std::optional<core::BatterySnapshot>& snapshot) {
    // Without a reading nothing is known about the power source, so the text only invites. With
    // one it can say that the battery is in use and how long it lasts.
    if (!snapshot) return QStringLiteral("Connect a charger to see its details.");
    return QStringLiteral("The battery powers your Mac. About ") +
           toQString(model::formatMinutes(snapshot->timeToEmptyMinutes)) + QStringLiteral(" left.");
}

}  // namespace tw::dashboard
