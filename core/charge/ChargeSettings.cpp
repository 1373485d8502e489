/*
 * Derives the working values of the charge settings and moves the settings to and from JSON and
 * text. Writing and reading share one set of keys, and reading starts from the struct's own
 * defaults and replaces only what is present. Values pass through unclamped in both directions;
 * the limit is clamped only where a rule asks for it. A new setting therefore needs a key, a line
 * in the writer, one in the reader and one in the stream operator.
 */
#include "core/charge/ChargeSettings.hpp"

#include <algorithm>
#include <limits>
#include <ostream>

#include "core/charge/Describe.hpp"
#include "core/json/Json.hpp"

namespace tw::core {

using json::Json;

namespace {

// A present key must hold a string naming a case; a missing or null key keeps the default.
template <class E, std::size_t N>
void readCase(const Json& object, std::string_view key, std::string_view type,
              const EnumNames<E, N>& names, E& field) {
    // An empty result means there is nothing to apply, so the field keeps the value it came in
    // with.
    auto raw = json::optionalString(object, key);
    if (!raw) return;
    auto value = names.parse(*raw);
    // The lookup with at() cannot miss here, because raw came from the same key. The helper has to
    // throw, as the next line dereferences value. The type name serves only this error.
    if (!value) json::throwUnknownRawValue(type, object.at(std::string(key)));
    field = *value;
}

// Lights go through the JSON conversion of MagSafeLEDMode itself, matching the writer, which
// assigns the enum directly instead of its raw name. The null test keeps a null from reaching that
// conversion, so it leaves the default in place just as a missing key does.
void readLight(const Json& object, std::string_view key, shared::MagSafeLEDMode& field) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return;
    field = it->get<shared::MagSafeLEDMode>();
}

// T is deduced from both arguments, so the optional's type must match the field exactly; a reader
// of another width fails to compile instead of converting silently.
template <class T>
void readOptional(std::optional<T> value, T& field) {
    if (value) field = *value;
}

// Stored keys, in the settings' declared order.
namespace key {
// These strings are the stored format. If one is renamed, values saved under the old name are no
// longer found and the setting falls back to its default without an error.
constexpr std::string_view chargeLimit = "chargeLimit";
constexpr std::string_view sailingEnabled = "sailingEnabled";
constexpr std::string_view sailingLevel = "sailingLevel";
constexpr std::string_view heatProtectionEnabled = "heatProtectionEnabled";
constexpr std::string_view maxTemperatureC = "maxTemperatureC";
constexpr std::string_view automaticDischarge = "automaticDischarge";
constexpr std::string_view useHardwarePercentage = "useHardwarePercentage";
constexpr std::string_view stopChargingWhenSleeping = "stopChargingWhenSleeping";
constexpr std::string_view disableSleepUntilLimit = "disableSleepUntilLimit";
constexpr std::string_view keepLimitWhenClosed = "keepLimitWhenClosed";
constexpr std::string_view ledBehavior = "ledBehavior";
constexpr std::string_view chargingLight = "chargingLight";
constexpr std::string_view holdingLight = "holdingLight";
constexpr std::string_view dischargingLight = "dischargingLight";
constexpr std::string_view manualLED = "manualLED";
constexpr std::string_view calibrationSchedule = "calibrationSchedule";
constexpr std::string_view lastCalibrationDate = "lastCalibrationDate";
constexpr std::string_view lastCalibrationAttempt = "lastCalibrationAttempt";
constexpr std::string_view afterMacOSCalibration = "afterMacOSCalibration";
}  // namespace key

}  // namespace

int ChargeSettings::driftPoints() const {
    return sailingEnabled ? sailingLevel : holdBandWithoutDrift;
}

int ChargeSettings::resumePercent() const {
    // Limit 80 with Drift at 5 gives 75, and without Drift 78. The subtraction is done in long
    // long because a large negative level would overflow int. Only the top needs a cap: the limit
    // is at least 20, so even the largest positive level stays above the smallest int. The result
    // may be negative, as limit 20 with level 30 gives -10.
    const long long resume = static_cast<long long>(effectiveLimit()) - driftPoints();
    return static_cast<int>(std::min<long long>(resume, std::numeric_limits<int>::max()));
}

double ChargeSettings::warmThreshold() const {
    return heatProtectionEnabled ? maxTemperatureC : defaultWarmThresholdC;
}

bool ChargeSettings::isWarm(const std::optional<ChargeStatus>& status, double temperatureC) const {
    // A Heat Guard pause lasts until the battery is a margin below the maximum, so the temperature
    // can already be under the threshold while the pause goes on. Testing the status first keeps
    // it shown as warm until then.
    if (status && status->is<ChargeStatus::HeatProtection>()) return true;
    // The threshold itself counts as warm: with Heat Guard on and a maximum of 35, exactly 35.0
    // returns true.
    return temperatureC >= warmThreshold();
}

Json toJson(const ChargeSettings& s, json::DateStyle dates) {
    Json j = Json::object();
    // The limit is written as set, not as effectiveLimit() gives it, so a stored 150 stays 150
    // although the rules use 100.
    j[key::chargeLimit] = s.chargeLimit;
    j[key::sailingEnabled] = s.sailingEnabled;
    j[key::sailingLevel] = s.sailingLevel;
    j[key::heatProtectionEnabled] = s.heatProtectionEnabled;
    j[key::maxTemperatureC] = s.maxTemperatureC;
    j[key::automaticDischarge] = s.automaticDischarge;
    j[key::useHardwarePercentage] = s.useHardwarePercentage;
    j[key::stopChargingWhenSleeping] = s.stopChargingWhenSleeping;
    j[key::disableSleepUntilLimit] = s.disableSleepUntilLimit;
    j[key::keepLimitWhenClosed] = s.keepLimitWhenClosed;
    // The behaviour, schedule and after-calibration enums are stored by case name, so reordering
    // their cases does not change what saved settings mean, while renaming a case makes older
    // values unknown to the reader.
    j[key::ledBehavior] = rawValue(s.ledBehavior);
    j[key::chargingLight] = s.chargingLight;
    j[key::holdingLight] = s.holdingLight;
    j[key::dischargingLight] = s.dischargingLight;
    j[key::manualLED] = s.manualLED;
    j[key::calibrationSchedule] = rawValue(s.calibrationSchedule);
    json::putOptionalDate(j, key::lastCalibrationDate, s.lastCalibrationDate, dates);
    json::putOptionalDate(j, key::lastCalibrationAttempt, s.lastCalibrationAttempt, dates);
    j[key::afterMacOSCalibration] = rawValue(s.afterMacOSCalibration);
    return j;
}

ChargeSettings chargeSettingsFromJson(const Json& j) {
    // This comes first because the reads below look up keys and need an object.
    json::requireObject(j, "chargeSettings");
    ChargeSettings s;
    readOptional(json::optionalInt32(j, key::chargeLimit), s.chargeLimit);
    readOptional(json::optionalBool(j, key::sailingEnabled), s.sailingEnabled);
    readOptional(json::optionalInt32(j, key::sailingLevel), s.sailingLevel);
    readOptional(json::optionalBool(j, key::heatProtectionEnabled), s.heatProtectionEnabled);
    readOptional(json::optionalDouble(j, key::maxTemperatureC), s.maxTemperatureC);
    readOptional(json::optionalBool(j, key::automaticDischarge), s.automaticDischarge);
    readOptional(json::optionalBool(j, key::useHardwarePercentage), s.useHardwarePercentage);
    readOptional(json::optionalBool(j, key::stopChargingWhenSleeping), s.stopChargingWhenSleeping);
    readOptional(json::optionalBool(j, key::disableSleepUntilLimit), s.disableSleepUntilLimit);
    readOptional(json::optionalBool(j, key::keepLimitWhenClosed), s.keepLimitWhenClosed);
    readCase(j, key::ledBehavior, "LEDBehavior", kLEDBehaviorNames, s.ledBehavior);
    readLight(j, key::chargingLight, s.chargingLight);
    readLight(j, key::holdingLight, s.holdingLight);
    readLight(j, key::dischargingLight, s.dischargingLight);
    readLight(j, key::manualLED, s.manualLED);
    readCase(j, key::calibrationSchedule, "CalibrationSchedule", kCalibrationScheduleNames,
             s.calibrationSchedule);
    // The dates are assigned directly, since their default is no date and an absent key means the
    // same.
    s.lastCalibrationDate = json::optionalDate(j, key::lastCalibrationDate);
    s.lastCalibrationAttempt = json::optionalDate(j, key::lastCalibrationAttempt);
    readCase(j, key::afterMacOSCalibration, "AfterMacOSCalibration", kAfterMacOSCalibrationNames,
             s.afterMacOSCalibration);
    return s;
}

ChargeSettings loadChargeSettings(const Json& stored) {
    // The writer applied to default settings supplies the base, so the defaults are kept in one
    // place, the struct. Absent dates are not part of that base.
    auto loaded = json::decodeTolerant<ChargeSettings>(stored, toJson(ChargeSettings{}),
                                                       chargeSettingsFromJson);
    // An empty result becomes plain defaults, so callers always get settings they can use.
    return loaded.value_or(ChargeSettings{});
}

std::ostream& operator<<(std::ostream& out, const ChargeSettings& s) {
    // Dates print as seconds since the reference date, whatever style the JSON uses, and as "nil"
    // when unset.
    auto date = [](const std::optional<Date>& d) {
        return d ? describe::number(secondsSinceReferenceDate(*d)) : std::string("nil");
    };
    // The limit and level are printed as stored, so a value outside the offered ranges remains
    // visible in the text.
    return out << "ChargeSettings(chargeLimit: " << describe::integer(s.chargeLimit)
               << ", sailingEnabled: " << describe::boolean(s.sailingEnabled)
               << ", sailingLevel: " << describe::integer(s.sailingLevel)
               << ", heatProtectionEnabled: " << describe::boolean(s.heatProtectionEnabled)
               << ", maxTemperatureC: " << describe::number(s.maxTemperatureC)
               << ", automaticDischarge: " << describe::boolean(s.automaticDischarge)
               << ", useHardwarePercentage: " << describe::boolean(s.useHardwarePercentage)
               << ", stopChargingWhenSleeping: " << describe::boolean(s.stopChargingWhenSleeping)
               << ", disableSleepUntilLimit: " << describe::boolean(s.disableSleepUntilLimit)
               << ", keepLimitWhenClosed: " << describe::boolean(s.keepLimitWhenClosed)
               << ", ledBehavior: " << rawValue(s.ledBehavior)
               << ", chargingLight: " << shared::caseName(s.chargingLight)
               << ", holdingLight: " << shared::caseName(s.holdingLight)
               << ", dischargingLight: " << shared::caseName(s.dischargingLight)
               << ", manualLED: " << shared::caseName(s.manualLED)
               << ", calibrationSchedule: " << rawValue(s.calibrationSchedule)
               << ", lastCalibrationDate: " << date(s.lastCalibrationDate)
               << ", lastCalibrationAttempt: " << date(s.lastCalibrationAttempt)
               << ", afterMacOSCalibration: " << rawValue(s.afterMacOSCalibration) << ")";
}

}  // namespace tw::core
