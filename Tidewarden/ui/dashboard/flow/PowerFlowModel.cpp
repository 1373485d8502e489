/*
 * Splits one power reading into ribbons, scales them into thickness shares, and animates those
 * shares over time. The clock keeps a band per route between frames and moves it towards the
 * latest targets. Calls must come in frame order, since each step is measured from the previous
 * call's time.
 */
#include "Tidewarden/ui/dashboard/flow/PowerFlowModel.hpp"

#include <algorithm>
#include <cmath>

namespace tw::dashboard {

std::vector<FlowRibbon> flowRibbons(const core::PowerFlow& flow) {
    const double charging = flow.batteryW >= 0 ? flow.batteryW : 0;
    const double discharging = flow.batteryW <= 0 ? -flow.batteryW : 0;
    // The Mac's ribbon gets what charging leaves of the adapter's power, capped at the load: 60 W
    // in, 25 W charging and a 30 W load give 30, not 35.
    const double toMac = std::max(std::min(flow.adapterInW - charging, flow.systemLoadW), 0.0);
    std::vector<FlowRibbon> ribbons;
    const std::array<double, 3> watts = {toMac, charging, discharging};
    for (std::size_t i = 0; i < kFlowRouteOrder.size(); ++i) {
        if (watts[i] >= kMinimumRibbonWatts)
            ribbons.push_back({kFlowRouteOrder[i].from, kFlowRouteOrder[i].to, watts[i]});
    }
    return ribbons;
}

FlowTargets flowTargets(const std::vector<FlowRibbon>& ribbons) {
    // The 20 W floor stops a lone small flow from drawing at full thickness: 5 W gives √0.25 =
    // 0.5.
    double reference = 20;
    for (const auto& ribbon : ribbons) reference = std::max(reference, ribbon.watts);
    FlowTargets targets;
    for (const auto& ribbon : ribbons)
        targets[ribbon.route()] = std::sqrt(std::clamp(ribbon.watts / reference, 0.0, 1.0));
    return targets;
}

bool batteryFeedsMac(const std::vector<FlowRibbon>& ribbons) {
    return std::any_of(ribbons.begin(), ribbons.end(),
                       [](const FlowRibbon& r) { return r.from == FlowNode::battery; });
}

void FlowClock::advance(double now, const FlowTargets& targets) {
    if (!lastFrame_ || now - *lastFrame_ > kRestartGap) {
        shownAt_ = now;
        bands_.clear();
    }
    const double dt = lastFrame_ ? std::clamp(now - *lastFrame_, 0.0, kMaxStep) : 0.0;
    lastFrame_ = now;

    // Taken before the loop inserts anything, so all bands added to an empty picture start fully
    // present, while later arrivals fade in.
    const double startPresence = bands_.empty() ? 1 : 0;
    for (const auto& [route, share] : targets) {
        if (!bands_.contains(route)) bands_[route] = Band{share, 0, startPresence};
    }

    // Steps are shares of the remaining distance; the cap at 1 prevents overshooting the target.
    const double kPresence = std::min(5 * dt, 1.0);
    const double kShare = std::min(3 * dt, 1.0);
    for (auto it = bands_.begin(); it != bands_.end();) {
        Band& band = it->second;
        if (auto target = targets.find(it->first); target != targets.end()) {
            band.presence += (1 - band.presence) * kPresence;
            band.share += (target->second - band.share) * kShare;
        } else {
            band.presence -= band.presence * kPresence;
            if (band.presence < kRemovePresence) {
                it = bands_.erase(it);
                continue;
            }
        }
        // Thicker ribbons pulse faster: a cycle lasts 2.3 s at share 0 and 1.5 s at share 1.
        const double period = 2.3 - 0.8 * band.share;
        const double phase = band.phase + dt / period;
        band.phase = phase - std::floor(phase);
        ++it;
    }

    // A frame time earlier than the restart (a clock that went back) must not unwind the reveal
    // below nothing drawn.
    const double progress = std::clamp((now - *shownAt_) / kRevealSeconds, 0.0, 1.0);
    // Starts fast and settles gently: halfway through the time, 0.875 is revealed.
    reveal_ = 1 - std::pow(1 - progress, 3);
}

}  // namespace tw::dashboard
