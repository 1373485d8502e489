/*
 * Explains a change in battery health and judges how the battery was used. The HealthInsight
 * constructor first gathers the wear factors, then picks one cause by elimination: too few days, a
 * fresh capacity step, no change, a step that fits macOS's change, and finally gradual wear.
 * verdict() relies on that cause and on the factors, so it needs no samples of its own.
 */
#include "core/history/HealthInsight.hpp"

#include <algorithm>
#include <set>

namespace tw::core {

WearFactors::WearFactors(const std::vector<BatterySample>& samples, double warmThreshold) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const BatterySample& a = samples[i - 1];
        const BatterySample& b = samples[i];
        // The cap keeps a long pause from counting as time spent in the earlier sample's state:
        // ten minutes between samples add only two. The samples must ascend, since a negative gap
        // would be subtracted.
        const double dt =
            std::min(secondsBetween(a.timestamp, b.timestamp), maxGapSeconds) / 3600.0;
        recordedHours += dt;
        if (a.temperatureC >= warmThreshold) {
            warmHours += dt;
            if (a.isCharging) warmChargingHours += dt;
        }
        if (a.percent >= highChargePercent) highChargeHours += dt;
        if (a.isPluggedIn && a.percent < 100 && !a.isCharging) heldBelowFullHours += dt;
    }
    std::optional<std::int64_t> first, last;
    for (const auto& s : samples) {
        // Counts of zero or less are passed over, so 210, 0, 212 adds 2 cycles. A count that ends
        // lower than it began leaves cyclesAdded at 0.
        if (s.cycleCount <= 0) continue;
        if (!first) first = s.cycleCount;
        last = s.cycleCount;
    }
    if (first && *last - *first >= 1) cyclesAdded = *last - *first;
}

bool WearFactors::heatWearing() const {
    // The check for recorded time comes first, so the division never has a zero divisor.
    return recordedHours > 0 && warmHours / recordedHours >= heatShare;
}

bool WearFactors::highChargeWearing() const {
    return recordedHours > 0 && highChargeHours / recordedHours >= highChargeShare;
}

HealthInsight::HealthInsight(const std::vector<BatterySample>& samples, const Calendar& calendar,
                             double warmThreshold)
    : factors(samples, warmThreshold) {
    if (!samples.empty()) firstDay = calendar.startOfDay(samples.front().timestamp);

    std::set<Date> daysWithCapacities;
    Calendar::DayCache days(calendar);
    for (const auto& s : samples) {
        if (s.designCapacity >= 1 && s.maxCapacity >= 1)
            daysWithCapacities.insert(days.startOfDay(s.timestamp));
    }
    // Three days are also the fewest in which detect can find a step: one as baseline, the day
    // itself and one to confirm it.
    if (daysWithCapacities.size() < static_cast<std::size_t>(minimumDays)) {
        cause = HealthCause::notEnoughHistory();
        return;
    }

    const auto change = MacOSHealthChange::latest(samples, calendar);
    const auto steps = CapacitySteps::detect(samples, calendar);
    // A re-measurement after macOS's last change is the news, whatever macOS said before it.
    if (!steps.empty() && (!change || steps.back().day > change->day)) {
        // macOSChange stays empty on this path, even if macOS's figure changed earlier.
        cause = HealthCause::remeasured(steps.back());
        return;
    }
    if (!change) {
        cause = HealthCause::unchanged();
        return;
    }
    macOSChange = change;
    const bool macOSFell = change->to < change->from;
    // Going from the newest step back picks the one closest before the change. It must point the
    // same way and lie at most 14 whole days earlier, so a rise in capacity never explains a fall
    // in macOS's figure.
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        if (step->day > change->day) continue;
        if ((step->changePercent() < 0) != macOSFell) continue;
        const auto lag = calendar.wholeDays(step->day, change->day);
        if (!lag || *lag > stepLagDays) continue;
        cause = HealthCause::remeasured(*step);
        return;
    }
    cause = HealthCause::gradualWear();
}

std::optional<HealthVerdict> HealthInsight::verdict() const {
    // The factors are filled even when there is too little history, so the cause has to be checked
    // as well as the hours.
    if (cause.is<HealthCause::NotEnoughHistory>() || factors.recordedHours <= 0)
        return std::nullopt;
    const bool heat = factors.heatWearing();
    const bool highCharge = factors.highChargeWearing();
    if (heat || highCharge) return HealthVerdict::wearingFaster(heat, highCharge);
    return HealthVerdict::good();
}

}  // namespace tw::core
