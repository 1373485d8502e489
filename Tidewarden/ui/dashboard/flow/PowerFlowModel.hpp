#pragma once

// The model of the live power-flow picture: which ribbons one power reading draws, how thick each
// is relative to the others, and the per-picture clock that eases those thicknesses, fades
// ribbons in and out, runs the pulses and plays the reveal after a (re)start. Nothing here draws.

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "core/battery/BatterySnapshot.hpp"

namespace tw::dashboard {

struct FlowRibbon {
    enum class Node { charger, mac, battery };

    struct Route {
        Node from = Node::charger;
        Node to = Node::mac;
        bool operator==(const Route&) const = default;
        auto operator<=>(const Route&) const = default;
    };

    Node from = Node::charger;
    Node to = Node::mac;
    double watts = 0;

    Route route() const { return {from, to}; }
    bool operator==(const FlowRibbon&) const = default;
};

using FlowNode = FlowRibbon::Node;
using FlowRoute = FlowRibbon::Route;
using FlowTargets = std::map<FlowRoute, double>;

// Every place ribbons are made or drawn follows this order.
inline constexpr std::array<FlowRoute, 3> kFlowRouteOrder = {{
    {FlowNode::charger, FlowNode::mac},
    {FlowNode::charger, FlowNode::battery},
    {FlowNode::battery, FlowNode::mac},
}};

// A ribbon needs at least this many watts; anything less is noise of the readings.
inline constexpr double kMinimumRibbonWatts = 0.3;

std::vector<FlowRibbon> flowRibbons(const core::PowerFlow& flow);
// Each ribbon's thickness share, 0…1: the square root of its watts over the largest ribbon's (or
// 20 W when all are smaller), so that a small flow stays visible next to a large one.
FlowTargets flowTargets(const std::vector<FlowRibbon>& ribbons);
// Whether the battery powers the Mac: the picture then moves the battery node under the charger.
bool batteryFeedsMac(const std::vector<FlowRibbon>& ribbons);

// One picture's animation state, advanced once per drawn frame while the picture animates.
// Frame times are seconds on a monotonic clock; their origin does not matter.
class FlowClock {
  public:
    struct Band {
        double share = 0;     // eased towards the target share
        double phase = 0;     // 0 ≤ phase < 1, position in the pulse cycle
        double presence = 0;  // fades the ribbon in and out
        bool operator==(const Band&) const = default;
    };

    // A pause longer than this replays the reveal with every ribbon at full presence.
    static constexpr double kRestartGap = 1.0;
    // One long frame advances at most this much, so a hiccup does not make ribbons jump.
    static constexpr double kMaxStep = 0.1;
    static constexpr double kRevealSeconds = 0.9;
    static constexpr double kRemovePresence = 0.01;

    void advance(double now, const FlowTargets& targets);

    const std::map<FlowRoute, Band>& bands() const { return bands_; }
    double reveal() const { return reveal_; }
    std::optional<double> lastFrame() const { return lastFrame_; }
    std::optional<double> shownAt() const { return shownAt_; }

  private:
    std::map<FlowRoute, Band> bands_;
    double reveal_ = 0;
    std::optional<double> lastFrame_;
    std::optional<double> shownAt_;
};

}  // namespace tw::dashboard
