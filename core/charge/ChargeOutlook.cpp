/*
 * Turns the current charge status into what the user can expect next, such as the level where
 * charging resumes or the minutes left to a target. The status picks the case, the settings supply
 * limits and bands, and a time is worked out only when the status names a target to move to.
 * Nothing is kept between calls, so a result is only as fresh as the snapshot passed in.
 */
#include "core/charge/ChargeOutlook.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "core/charge/ChargeController.hpp"
#include "core/charge/Describe.hpp"

namespace tw::core {

namespace {

// Below this distance (percentage points) the target counts as reached.
constexpr double kReachedDistance = 0.1;
// Below this current (A) nothing is moving.
constexpr double kStillCurrentA = 0.05;

}  // namespace

std::optional<int> ChargeOutlook::minutesToReach(int target, const BatterySnapshot& snapshot,
                                                 const ChargeSettings& settings) {
    const double level = ChargeController::preciseLevel(snapshot, settings);
    const double toGo = static_cast<double>(target) - level;
    const double distance = std::fabs(toGo);
    if (distance < kReachedDistance) return std::nullopt;
    const double current = snapshot.amperageA;
    // The finite check is needed because a NaN current would pass the comparison with the still
    // current.
    if (!std::isfinite(current) || std::fabs(current) < kStillCurrentA) return std::nullopt;
    if (snapshot.maxCapacity <= 0) return std::nullopt;
    // The current must flow towards the target: into the battery to rise, out of it to sink.
    if (toGo > 0 ? !(current > 0) : current > 0) return std::nullopt;
    // Capacity counts in mAh and current in A, hence the factor 1000. With 5000 mAh, 20 points to
    // go and 2 A flowing, that is 1000 mAh / 2000 mA * 60 = 30 minutes.
    const double minutes = static_cast<double>(snapshot.maxCapacity) * (distance / 100.0) /
                           (std::fabs(current) * 1000.0) * 60.0;
    // The range check has to precede the cast, since converting a double that int cannot hold is
    // undefined. Its negated form also turns a NaN into no estimate.
    const double rounded = std::round(minutes);
    // An estimate beyond any sensible span (a trickle current) is no estimate at all.
    if (!(rounded <= static_cast<double>(std::numeric_limits<int>::max()))) return std::nullopt;
    // With 5000 mAh at 2 A, 0.2 points take 0.3 minutes, which rounds to 0 and is returned as 1.
    return std::max(static_cast<int>(rounded), 1);
}

std::optional<ChargeOutlook> ChargeOutlook::compute(const ChargeStatus& status,
                                                    const std::optional<BatterySnapshot>& snapshot,
                                                    const ChargeSettings& settings) {
    const int limit = settings.effectiveLimit();
    // Without a snapshot the target is still reported, only without minutes.
    auto reachesTarget = [&](int target) {
        return reaches(target,
                       snapshot ? minutesToReach(target, *snapshot, settings) : std::nullopt);
    };

    if (auto* s = status.as<ChargeStatus::Charging>()) return reachesTarget(s->target);
    if (auto* s = status.as<ChargeStatus::Discharging>()) return reachesTarget(s->target);
    // Both bands come from the settings, not from the status's own figure.
    if (status.is<ChargeStatus::Holding>()) return resumesAt(settings.resumePercent());
    if (status.is<ChargeStatus::Sailing>()) return chargesBackTo(limit);
    if (status.is<ChargeStatus::HeatProtection>()) {
        // The figure is the point where the pause ends, not the maximum itself; taking the margin
        // from the controller keeps both in step.
        return resumesBelow(settings.maxTemperatureC - ChargeController::heatResumeMarginC);
    }
    if (auto* s = status.as<ChargeStatus::Calibrating>()) return calibration(s->phase);
    if (status.is<ChargeStatus::OnBattery>()) return limitWhenPluggedIn(limit);
    if (status.is<ChargeStatus::TopUp>()) {
        // Either sign of a full battery is enough. Without a snapshot fullness is unknown, so the
        // outlook stays at reaching 100.
        if (snapshot && (snapshot->isFullyCharged || snapshot->percent > 99)) {
            return backToLimitAfterUnplug(limit);
        }
        return reachesTarget(100);
    }
    return std::nullopt;  // safety floor
}

std::ostream& operator<<(std::ostream& out, const ChargeOutlook& outlook) {
    // The case name comes first, then its payload, as in "reaches(target: 80, minutes: nil)" when
    // there is no estimate.
    out << outlook.caseName();
    if (auto* o = outlook.as<ChargeOutlook::ResumesAt>()) {
        out << "(percent: " << describe::integer(o->percent) << ")";
    } else if (auto* o = outlook.as<ChargeOutlook::ChargesBackTo>()) {
        out << "(limit: " << describe::integer(o->limit) << ")";
    } else if (auto* o = outlook.as<ChargeOutlook::Reaches>()) {
        out << "(target: " << describe::integer(o->target)
            << ", minutes: " << (o->minutes ? describe::integer(*o->minutes) : std::string("nil"))
            << ")";
    } else if (auto* o = outlook.as<ChargeOutlook::ResumesBelow>()) {
        out << "(celsius: " << describe::number(o->celsius) << ")";
    } else if (auto* o = outlook.as<ChargeOutlook::BackToLimitAfterUnplug>()) {
        out << "(limit: " << describe::integer(o->limit) << ")";
    } else if (auto* o = outlook.as<ChargeOutlook::LimitWhenPluggedIn>()) {
        out << "(limit: " << describe::integer(o->limit) << ")";
    } else if (auto* o = outlook.as<ChargeOutlook::Calibration>()) {
        out << "(" << o->phase << ")";
    }
    return out;
}

}  // namespace tw::core
