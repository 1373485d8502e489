/*
 * Turns charge statuses, calibration phases, scheduled actions, repeat rules and outlooks into the
 * English text shown to the user. Nearly every function visits a variant with one lambda per
 * alternative and keeps no state between calls. The longer texts build on the shorter ones: the
 * explanation falls back to the detail, and the detail of a calibration is its step title. Only
 * the weekday names come from the user's locale; numbers are formatted the same way everywhere.
 */
#include "Tidewarden/model/charging/StatusTexts.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/charge/ChargeController.hpp"

namespace tw::model {

using core::ChargeOutlook;
using core::ChargeStatus;

namespace {

// Takes the widest integer type so that callers can pass either int or 64-bit values without
// narrowing; 80 gives "80%".
std::string percent(long long value) {
    return std::to_string(value) + "%";
}

// Calibration steps are shown as "S/5" and "Step S of 5".
constexpr int kCalibrationSteps = 5;

// Inherits from several lambdas and merges their call operators into one overload set for
// std::visit. The visitors here name each alternative and have no catch-all, so a new alternative
// without a lambda of its own fails to compile instead of showing a wrong text.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the braces deduce the lambda types, which have no names that could be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// Always uses a point as the decimal separator, because std::to_chars ignores the locale: 29 gives
// "29.0" and 38.46 gives "38.5".
std::string formatOneDecimal(double value) {
    // The largest finite double has 309 digits before the point; with a sign, the point and one
    // decimal that makes 312 characters. The conversion therefore cannot run out of room, and its
    // error code is not read.
    char buffer[400];  // the longest double in fixed notation fits with room to spare
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    // std::to_chars writes no terminating null, so the end pointer sets the length.
    return std::string(buffer, result.ptr);
}

// Gives a fixed label that ignores the values a status carries, so it stays the same while a
// target or temperature changes.
std::string shortTitle(const ChargeStatus& status) {
    return std::visit(
        Overloaded{
            [](const ChargeStatus::Charging&) -> std::string { return "Charging"; },
            [](const ChargeStatus::Holding&) -> std::string { return "Anchored"; },
            [](const ChargeStatus::Sailing&) -> std::string { return "Drifting"; },
            [](const ChargeStatus::HeatProtection&) -> std::string { return "Cooling"; },
            [](const ChargeStatus::Discharging&) -> std::string { return "Discharging"; },
            [](const ChargeStatus::Calibrating&) -> std::string { return "Calibrating"; },
            [](const ChargeStatus::OnBattery&) -> std::string { return "On battery"; },
            [](const ChargeStatus::TopUp&) -> std::string { return "Full Sail"; },
            [](const ChargeStatus::SafetyFloor&) -> std::string { return "Low battery"; },
        },
        status.value);
}

std::string title(const ChargeStatus& status) {
    return std::visit(
        Overloaded{
            [](const ChargeStatus::Charging& c) -> std::string {
                // A target of 80 gives "Charging to 80%". At 100 the figure is dropped, as there
                // is no limit to point out.
                return c.target < 100 ? "Charging to " + percent(c.target) : "Charging";
            },
            [](const ChargeStatus::Holding& h) -> std::string {
                return "Anchored at " + percent(h.at);
            },
            [](const ChargeStatus::Sailing& s) -> std::string {
                // The figure is the level where charging starts again, not the present charge.
                return "Drifting to " + percent(s.resumeAt);
            },
            [](const ChargeStatus::HeatProtection&) -> std::string { return "Cooling Down"; },
            [](const ChargeStatus::Discharging& d) -> std::string {
                return "Discharging to " + percent(d.target);
            },
            [](const ChargeStatus::Calibrating& c) -> std::string {
                // The third step reads "Calibrating · 3/5".
                return "Calibrating \u00b7 " + std::to_string(c.phase.step()) + "/" +
                       std::to_string(kCalibrationSteps);
            },
            [](const ChargeStatus::OnBattery&) -> std::string { return "On Battery"; },
            [](const ChargeStatus::TopUp&) -> std::string { return "Full Sail"; },
            [](const ChargeStatus::SafetyFloor&) -> std::string {
                return "Low Battery \u2013 Charging";
            },
        },
        status.value);
}

std::string detail(const ChargeStatus& status) {
    return std::visit(
        Overloaded{
            [](const ChargeStatus::Charging& c) -> std::string {
                // Uses the same threshold as the title, so the two agree: 80 announces the pause,
                // 100 announces none.
                return c.target < 100 ? "Charging will pause at " + percent(c.target) + "."
                                      : "Charging normally.";
            },
            [](const ChargeStatus::Holding&) -> std::string {
                return "Charging is paused. The adapter powers your Mac directly.";
            },
            [](const ChargeStatus::Sailing& s) -> std::string {
                return "Letting the battery drift down, charging resumes at " +
                       percent(s.resumeAt) + ".";
            },
            [](const ChargeStatus::HeatProtection& h) -> std::string {
                // Gives no resume temperature, because that needs the settings, which this
                // function does not receive; explanation() adds it.
                return "Battery is " + formatOneDecimal(h.tempC) +
                       " \u00b0C. Charging resumes after it cools.";
            },
            [](const ChargeStatus::Discharging&) -> std::string {
                return "The adapter is bypassed, the battery powers your Mac.";
            },
            [](const ChargeStatus::Calibrating& c) -> std::string { return stepTitle(c.phase); },
            [](const ChargeStatus::OnBattery&) -> std::string {
                return "The battery is powering your Mac.";
            },
            [](const ChargeStatus::TopUp&) -> std::string {
                return "Charging to 100% and holding until you unplug.";
            },
            [](const ChargeStatus::SafetyFloor&) -> std::string {
                // The 10% is plain text here, not read from a constant, so a change to that level
                // needs a change to this sentence too.
                return "Below 10%, Tidewarden always charges.";
            },
        },
        status.value);
}

// Differs from detail() only under heat protection, where the settings make it possible to name
// the temperature at which charging resumes.
std::string explanation(const ChargeStatus& status, const core::ChargeSettings& settings) {
    if (const auto* heat = status.as<ChargeStatus::HeatProtection>()) {
        auto outlook = ChargeOutlook::compute(status, std::nullopt, settings);
        if (outlook) {
            // Without an outlook, or with one of another kind, control falls through to the
            // general sentence. A battery at 36.5 with a resume point of 33 gives "Battery is 36.5
            // °C. Charging resumes at 33.0 °C."
            if (const auto* below = outlook->as<ChargeOutlook::ResumesBelow>()) {
                return "Battery is " + formatOneDecimal(heat->tempC) +
                       " \u00b0C. Charging resumes at " + formatOneDecimal(below->celsius) +
                       " \u00b0C.";
            }
        }
    }
    return detail(status);
}

std::string stepTitle(const core::CalibrationPhase& phase) {
    using P = core::CalibrationPhase;
    return std::visit(
        Overloaded{
            [](const P::ChargeToFull&) -> std::string { return "Charging to 100%"; },
            [](const P::HoldFull&) -> std::string { return "Holding at 100% for 1 hour"; },
            [](const P::DischargeToLow&) -> std::string {
                // Reads the level from the controller, so the text follows if that constant
                // changes.
                return "Discharging to " + percent(core::ChargeController::calibrationLowPercent);
            },
            [](const P::RechargeToFull&) -> std::string { return "Recharging to 100%"; },
            [](const P::ReturnToLimit&) -> std::string { return "Returning to your limit"; },
        },
        phase.value);
}

std::string displayName(shared::PowerMode mode) {
    // Has no default label, so a compiler that checks enum switches can point out a mode added
    // later.
    switch (mode) {
        case shared::PowerMode::automatic:
            return "Automatic";
        case shared::PowerMode::low:
            return "Low Power";
        case shared::PowerMode::high:
            return "High Power";
    }
    // Reached only by a value that matches none of the cases above, for example one cast from a
    // raw number.
    return "Automatic";
}

std::string title(const core::TaskAction& action) {
    using A = core::TaskAction;
    return std::visit(
        Overloaded{
            [](const A::SetLimit& s) -> std::string { return "Set limit to " + percent(s.limit); },
            [](const A::TopUp&) -> std::string { return "Full Sail to 100%"; },
            [](const A::Discharge& d) -> std::string { return "Discharge to " + percent(d.to); },
            [](const A::Calibrate&) -> std::string { return "Start Calibration"; },
            [](const A::Pause&) -> std::string { return "Pause Charging"; },
            [](const A::PowerMode& p) -> std::string {
                // The battery's mode comes first and the charger's second: low and high give
                // "Power mode: Low Power / High Power".
                return "Power mode: " + displayName(p.battery) + " / " + displayName(p.charger);
            },
        },
        action.value);
}

// Takes the weekday names as a parameter, so the result does not depend on the user's locale. Only
// a weekly rule reads them.
std::string title(const core::RepeatRule& rule,
                  const platform::locale::WeekdayNames& shortWeekdays) {
    using R = core::RepeatRule;
    return std::visit(Overloaded{
                          [](const R::Once&) -> std::string { return "Once"; },
                          [](const R::Daily&) -> std::string { return "Daily"; },
                          [](const R::Weekdays&) -> std::string { return "Weekdays"; },
                          [](const R::Weekends&) -> std::string { return "Weekends"; },
                          [&](const R::Weekly& w) -> std::string {
                              // The rule is const, so the days are sorted in a copy and the stored
                              // order stays as it was.
                              std::vector<std::int64_t> days = w.days;
                              std::sort(days.begin(), days.end());
                              std::string out;
                              for (std::int64_t day : days) {
                                  // Days count from 1 to 7 and serve as an index after subtracting
                                  // 1, so this check keeps the index between 0 and 6. A day
                                  // outside the range is left out without an error.
                                  if (day < 1 || day > 7) continue;
                                  if (!out.empty()) out += ", ";
                                  out += shortWeekdays[static_cast<std::size_t>(day - 1)];
                              }
                              // An empty list, or one with only out-of-range days such as 0 and 8,
                              // falls back to the plain word.
                              return out.empty() ? "Weekly" : out;
                          },
                          [](const R::Biweekly&) -> std::string { return "Every 2 weeks"; },
                          [](const R::Monthly&) -> std::string { return "Monthly"; },
                          [](const R::Yearly&) -> std::string { return "Yearly"; },
                      },
                      rule.value);
}

std::string title(const core::RepeatRule& rule) {
    // Looks up the locale's names only for a weekly rule. The others get a default-constructed
    // list, which their branches never read.
    if (!rule.is<core::RepeatRule::Weekly>()) return title(rule, platform::locale::WeekdayNames{});
    return title(rule, platform::locale::userShortWeekdaySymbols());
}

std::string text(const ChargeOutlook& outlook) {
    using O = ChargeOutlook;
    return std::visit(
        Overloaded{
            [](const O::ResumesAt& r) -> std::string {
                return "Resumes charging at " + percent(r.percent);
            },
            [](const O::ChargesBackTo& c) -> std::string {
                return "Then charges back up to " + percent(c.limit);
            },
            [](const O::Reaches& r) -> std::string {
                // A missing time is handled before formatMinutes() is called, since that would put
                // a dash into the sentence.
                if (!r.minutes) return "Heading to " + percent(r.target);
                // A target of 80 with 85 minutes left gives "Reaches 80% in about 1h 25m".
                return "Reaches " + percent(r.target) + " in about " + formatMinutes(r.minutes);
            },
            [](const O::ResumesBelow& r) -> std::string {
                return "Resumes at " + formatOneDecimal(r.celsius) + " \u00b0C or cooler";
            },
            [](const O::BackToLimitAfterUnplug& b) -> std::string {
                return "Back to your " + percent(b.limit) + " limit after you unplug";
            },
            [](const O::LimitWhenPluggedIn& l) -> std::string {
                return "Your " + percent(l.limit) + " limit applies when you plug in";
            },
            [](const O::Calibration& c) -> std::string {
                // Shares the step number and total with the title, so "Step 3 of 5" here matches
                // "3/5" there.
                return "Step " + std::to_string(c.phase.step()) + " of " +
                       std::to_string(kCalibrationSteps);
            },
        },
        outlook.value);
}

// A missing, zero or negative time gives a dash. Hours start at 60 minutes, are not padded and
// never turn into days: 59 gives "59m", 60 gives "1h 0m", 125 gives "2h 5m" and 1500 gives "25h
// 0m".
std::string formatMinutes(std::optional<int> minutes) {
    if (!minutes || *minutes < 1) return "\u2014";
    if (*minutes < 60) return std::to_string(*minutes) + "m";
    return std::to_string(*minutes / 60) + "h " + std::to_string(*minutes % 60) + "m";
}

}  // namespace tw::model
