#pragma once

// Everything the user chooses about charging. Stored as JSON under "chargeSettings"; values are
// kept as the user (or an older version) set them and clamped where they are used.

#include <algorithm>
#include <array>
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/charge/ChargeDecision.hpp"
#include "core/json/DateStyle.hpp"
#include "platform/time/Date.hpp"
#include "platform/util/EnumNames.hpp"
#include "shared/MagSafeLEDMode.hpp"

namespace tw::core {

// How the MagSafe light is driven.
enum class LEDBehavior {
    system,         // left to macOS
    indicateState,  // follows the decision: charging, holding or discharging light
    alwaysOff,
    manual,  // always `manualLED`
};
inline constexpr auto kLEDBehaviorNames = enumNames<LEDBehavior>({
    {LEDBehavior::system, "system"},
    {LEDBehavior::indicateState, "indicateState"},
    {LEDBehavior::alwaysOff, "alwaysOff"},
    {LEDBehavior::manual, "manual"},
});
inline constexpr std::array<LEDBehavior, 4> kAllLEDBehaviors = kLEDBehaviorNames.values();

// Automatic calibration interval.
enum class CalibrationSchedule { off, monthly, biweekly };
inline constexpr auto kCalibrationScheduleNames = enumNames<CalibrationSchedule>({
    {CalibrationSchedule::off, "off"},
    {CalibrationSchedule::monthly, "monthly"},
    {CalibrationSchedule::biweekly, "biweekly"},
});
inline constexpr std::array<CalibrationSchedule, 3> kAllCalibrationSchedules =
    kCalibrationScheduleNames.values();

// What to do after macOS charged past the limit to full on its own.
enum class AfterMacOSCalibration { dischargeToLimit, doNothing };
inline constexpr auto kAfterMacOSCalibrationNames = enumNames<AfterMacOSCalibration>({
    {AfterMacOSCalibration::dischargeToLimit, "dischargeToLimit"},
    {AfterMacOSCalibration::doNothing, "doNothing"},
});
inline constexpr std::array<AfterMacOSCalibration, 2> kAllAfterMacOSCalibrations =
    kAfterMacOSCalibrationNames.values();

// The raw value of each is its case name, which is also its stored form.
constexpr std::string_view rawValue(LEDBehavior value) {
    return kLEDBehaviorNames.name(value);
}
constexpr std::string_view rawValue(CalibrationSchedule value) {
    return kCalibrationScheduleNames.name(value);
}
constexpr std::string_view rawValue(AfterMacOSCalibration value) {
    return kAfterMacOSCalibrationNames.name(value);
}

// A closed range of whole percentages.
struct PercentRange {
    int lowerBound;
    int upperBound;

    constexpr bool contains(int value) const { return value >= lowerBound && value <= upperBound; }
    constexpr int clamp(int value) const { return std::clamp(value, lowerBound, upperBound); }
};

struct ChargeSettings {
    int chargeLimit = 80;  // as set; used clamped to `limitRange`
    bool sailingEnabled = false;
    int sailingLevel = 5;  // percentage points the level may drift below the limit
    bool heatProtectionEnabled = false;
    double maxTemperatureC = 35.0;
    bool automaticDischarge = false;
    bool useHardwarePercentage = false;
    bool stopChargingWhenSleeping = false;
    bool disableSleepUntilLimit = false;
    bool keepLimitWhenClosed = false;
    LEDBehavior ledBehavior = LEDBehavior::indicateState;
    shared::MagSafeLEDMode chargingLight = shared::MagSafeLEDMode::orange;
    shared::MagSafeLEDMode holdingLight = shared::MagSafeLEDMode::green;
    shared::MagSafeLEDMode dischargingLight = shared::MagSafeLEDMode::green;
    shared::MagSafeLEDMode manualLED = shared::MagSafeLEDMode::green;
    CalibrationSchedule calibrationSchedule = CalibrationSchedule::off;
    std::optional<Date> lastCalibrationDate{};
    std::optional<Date> lastCalibrationAttempt{};
    AfterMacOSCalibration afterMacOSCalibration = AfterMacOSCalibration::dischargeToLimit;

    // Valid charge limits.
    static constexpr PercentRange limitRange{20, 100};
    // The Drift levels the settings pages offer.
    static constexpr PercentRange sailingLevelRange{1, 20};
    // How far a hold may sink without Drift.
    static constexpr int holdBandWithoutDrift = 2;
    // Warm threshold while Heat Guard is off.
    static constexpr double defaultWarmThresholdC = 40.0;

    static constexpr int clampedLimit(int value) { return limitRange.clamp(value); }
    // `chargeLimit` clamped to `limitRange`; every rule that uses the limit uses this.
    int effectiveLimit() const { return clampedLimit(chargeLimit); }
    // How many points below the limit charging resumes: `sailingLevel` with Drift on, else 2.
    // A stored level is taken as it is, like every other setting, so the decision, the outlook
    // and the views that show limit − level all agree even on a level the pages never offer.
    int driftPoints() const;
    // The level at or below which a hold ends and charging resumes: the clamped limit minus
    // `driftPoints()`, held inside the integer range (only a large negative level could leave it).
    int resumePercent() const;
    // `maxTemperatureC` with Heat Guard on, else 40 °C.
    double warmThreshold() const;
    // Whether a temperature should be shown as warm: always during a Heat Guard pause.
    bool isWarm(const std::optional<ChargeStatus>& status, double temperatureC) const;

    bool operator==(const ChargeSettings&) const = default;
};

// Stored form: every key written except absent dates (ISO 8601 text instead of reference seconds
// for the diagnostics report). Reading takes a default for every missing
// or null key, fails (DecodingError) on a wrong type or an unknown case, and validates nothing.
nlohmann::json toJson(const ChargeSettings& settings,
                      json::DateStyle dates = json::DateStyle::referenceSeconds);
ChargeSettings chargeSettingsFromJson(const nlohmann::json& value);
// Stored settings laid over the defaults' JSON; the defaults when nothing usable is stored.
ChargeSettings loadChargeSettings(const nlohmann::json& stored);

std::ostream& operator<<(std::ostream& out, const ChargeSettings& settings);

}  // namespace tw::core
