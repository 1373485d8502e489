/*
 * Checks the step from a power reading to what the flow picture draws. Geometry places the nodes
 * and the curves between them, flowReading() turns engine state into a reading, and nodeFace()
 * turns that into symbols and texts. bandPlan() lays out one animated ribbon from its share,
 * phase, presence and the reveal, and ribbonPlan() gathers the ribbons of a frame. With a clock,
 * ribbonPlan() advances it, so the order and times of those calls matter; the other functions are
 * checked from their arguments alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tidewarden/ui/dashboard/flow/FlowPlan.hpp"

namespace tw::dashboard {
namespace {

constexpr FlowRoute chargerMac{FlowNode::charger, FlowNode::mac};
constexpr FlowRoute chargerBattery{FlowNode::charger, FlowNode::battery};
constexpr FlowRoute batteryMac{FlowNode::battery, FlowNode::mac};

// Node centres mirror each other across the picture: 77 from the left edge and 760 − 77 = 683 from
// it, 25 from the top and 136 − 25 = 111. The battery moves along the bottom row as batteryLeft
// goes from 0 to 1, so 0.5 puts it at (683 + 77) / 2 = 380.
TEST(FlowGeometry, NodesSitInTheCornersAndTheBatteryGlidesBetween) {
    const auto full = FlowGeometry::make(false, 760, 136, 0);
    EXPECT_EQ(nodeCenter(FlowNode::charger, full), QPointF(77, 25));
    EXPECT_EQ(nodeCenter(FlowNode::mac, full), QPointF(683, 25));
    EXPECT_EQ(nodeCenter(FlowNode::battery, full), QPointF(683, 111));
    auto left = full;
    left.batteryLeft = 1;
    EXPECT_EQ(nodeCenter(FlowNode::battery, left), QPointF(77, 111));
    left.batteryLeft = 0.5;
    EXPECT_EQ(nodeCenter(FlowNode::battery, left), QPointF(380, 111));

    const auto compact = FlowGeometry::make(true, 320, 104, 0);
    EXPECT_EQ(nodeCenter(FlowNode::charger, compact), QPointF(52, 20));
    EXPECT_EQ(nodeCenter(FlowNode::battery, compact), QPointF(268, 84));
}

// The second argument chooses the compact range, 4 to 10 points, over the full one, 5 to 13. A
// share of 0 still has the minimum width.
TEST(FlowGeometry, RibbonWidthsAndCurveEnds) {
    EXPECT_EQ(ribbonWidth(1, true), 10);
    EXPECT_EQ(ribbonWidth(1, false), 13);
    EXPECT_EQ(ribbonWidth(0, true), 4);
    EXPECT_EQ(ribbonWidth(0, false), 5);

    const auto g = FlowGeometry::make(false, 760, 136, 0);
    const auto curve = FlowCurve::of(chargerBattery, g);
    // Curves start and end 69 points inward of the node centres, at x = 146 and x = 614. The first
    // control point lies 0.55 of that 468 point span along, at the height of the start, so the
    // curve leaves the charger horizontally.
    EXPECT_EQ(curve.p0, QPointF(77 + 69, 25));
    EXPECT_EQ(curve.p3, QPointF(683 - 69, 111));
    EXPECT_EQ(curve.p1, QPointF(146 + 0.55 * 468, 25));
    EXPECT_EQ(curve.point(0), curve.p0);
    EXPECT_EQ(curve.point(1), curve.p3);
    // The charger → Mac curve lies on the top row: the bypass line is straight.
    const auto top = FlowCurve::of(chargerMac, g);
    EXPECT_EQ(top.point(0.37).y(), 25);
}

// Equal steps of a curve's parameter do not cover equal distances, so pulses placed by parameter
// would change speed along the bend. The middle 40% of the range must therefore have 40% of the
// length, within a small tolerance for the approximation.
TEST(FlowGeometry, SegmentsAreCutByLengthNotByParameter) {
    const auto curve = FlowCurve::of(chargerBattery, FlowGeometry::make(false, 760, 136, 0));
    const double total = curve.segment(0, 1).length();
    EXPECT_NEAR(total, curve.whole().length(), 0.2);
    EXPECT_NEAR(curve.segment(0, 0.5).length(), total / 2, 0.05);
    EXPECT_NEAR(curve.segment(0.3, 0.7).length(), total * 0.4, 0.05);
    const QPointF end = curve.segment(0, 1).currentPosition();
    EXPECT_NEAR(end.x(), curve.p3.x(), 1e-9);
    EXPECT_NEAR(end.y(), curve.p3.y(), 1e-9);
    // An empty range must give an empty path and not fail on a length of zero.
    EXPECT_NEAR(curve.segment(0.2, 0.2).length(), 0, 1e-9);
}

// A reading lists the flow as charger, Mac and battery watts, then whether it is plugged in,
// whether the adapter is bypassed, and the battery level. The battery becomes idle below 0.3 W in
// either direction, so 0.29 reads "Idle" while 0.3 shows a signed value. The level joins the label
// only in the full size and only when it is known.
struct FaceCase {
    const char* name;
    FlowReading reading;
    bool compact;
    FlowNode node;
    NodeFace face;
};

class NodeFaceTest : public ::testing::TestWithParam<FaceCase> {};

TEST_P(NodeFaceTest, ShowsSymbolLabelAndValue) {
    const auto& c = GetParam();
    EXPECT_EQ(nodeFace(c.node, c.reading, flowRibbons(c.reading.flow), c.compact), c.face);
}

// Discharge is written with the real minus sign, U+2212, so a hyphen in the value would fail the
// comparison.
const QString minus = QString(QChar(0x2212));

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeFaceTest,
    ::testing::Values(FaceCase{"ChargerCharging",
                               {{60, 20, 30}, true, false, 80},
                               false,
                               FlowNode::charger,
                               {"powerplug.fill", "Charger", "60.0 W", true}},
                      FaceCase{"ChargerUnplugged",
                               {{0, 10, -10}, false, false, 80},
                               false,
                               FlowNode::charger,
                               {"powerplug", "Charger", "Unplugged", false}},
                      FaceCase{"ChargerBypassed",
                               {{0.2, 10, -10}, true, true, 80},
                               false,
                               FlowNode::charger,
                               {"powerplug.fill", "Charger", "Bypassed", false}},
                      FaceCase{"Mac",
                               {{60, 20.04, 30}, true, false, 80},
                               false,
                               FlowNode::mac,
                               {"laptopcomputer", "MacBook", "20.0 W", true}},
                      FaceCase{"BatteryCharging",
                               {{60, 20, 30}, true, false, 80},
                               false,
                               FlowNode::battery,
                               {"battery.100percent.bolt", "Battery · 80%", "+30.0 W", true}},
                      FaceCase{"BatteryAtPlusFloor",
                               {{12, 11.7, 0.3}, true, false, 80},
                               true,
                               FlowNode::battery,
                               {"battery.100percent.bolt", "Battery", "+0.3 W", true}},
                      FaceCase{"BatteryAtMinusFloor",
                               {{0, 0.3, -0.3}, false, false, 80},
                               false,
                               FlowNode::battery,
                               {"battery.75percent", "Battery · 80%", minus + "0.3 W", true}},
                      FaceCase{"BatteryIdle",
                               {{12, 12, 0.29}, true, false, std::nullopt},
                               false,
                               FlowNode::battery,
                               {"battery.75percent", "Battery", "Idle", false}},
                      FaceCase{"BatteryIdleNegative",
                               {{12, 12, -0.29}, true, false, 55},
                               false,
                               FlowNode::battery,
                               {"battery.75percent", "Battery · 55%", "Idle", false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlowTexts, BatteryPercentRoundsTheChosenLevelHalfAway) {
    core::BatterySnapshot snapshot;
    snapshot.percent = 77;
    snapshot.rawPercent = 79.5;
    const core::ChargeSettings hardware{.useHardwarePercentage = true};
    // Takes the snapshot by reference, so the changes to rawPercent below reach the next call.
    auto percent = [&](const core::ChargeSettings& settings) {
        return flowReading(snapshot, std::nullopt, settings)->batteryPercent;
    };
    EXPECT_EQ(percent(hardware), 80);
    snapshot.rawPercent = 79.4;
    EXPECT_EQ(percent(hardware), 79);
    EXPECT_EQ(percent({}), 77);
    // A raw level that is no number shows macOS's, as the engine decides with it then.
    snapshot.rawPercent = std::nan("");
    EXPECT_EQ(percent(hardware), 77);
}

// Bypassed needs both a plugged in charger and a decision that turns the adapter off. Without a
// decision, or once unplugged, the flag stays false even though the adapter is disabled in the
// decision.
TEST(FlowTexts, ReadingFromTheEngine) {
    core::ChargeSettings settings;
    EXPECT_FALSE(flowReading(std::nullopt, std::nullopt, settings));

    core::BatterySnapshot snapshot;
    snapshot.isPluggedIn = true;
    snapshot.percent = 64;
    snapshot.rawPercent = 66.5;
    snapshot.adapterPowerW = 30;
    snapshot.systemPowerW = 12;
    core::ChargeDecision off;
    off.adapterEnabled = false;
    core::ChargeDecision on;

    auto reading = flowReading(snapshot, std::nullopt, settings);
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->bypassed);  // no decision yet
    EXPECT_EQ(reading->batteryPercent, 64);
    EXPECT_EQ(reading->flow, core::PowerFlow(snapshot));
    EXPECT_FALSE(flowReading(snapshot, on, settings)->bypassed);
    EXPECT_TRUE(flowReading(snapshot, off, settings)->bypassed);
    settings.useHardwarePercentage = true;
    // The hardware level 66.5 rounds up to 67; until the setting was switched on the reading used
    // the 64 of percent.
    EXPECT_EQ(flowReading(snapshot, off, settings)->batteryPercent, 67);
    snapshot.isPluggedIn = false;
    EXPECT_FALSE(flowReading(snapshot, off, settings)->bypassed);
}

// Watts are rounded to whole numbers, but the word for the battery's direction comes from the sign
// before rounding: −0.2 reads "discharging 0 watts", while exactly 0 reads "charging".
TEST(FlowTexts, AccessibilityLabel) {
    EXPECT_EQ(flowAccessibilityLabel({30.4, 12.6, -0.2}),
              "Live current: charger 30 watts, Mac uses 13 watts, battery discharging 0 watts");
    EXPECT_EQ(flowAccessibilityLabel({60, 20, 30}),
              "Live current: charger 60 watts, Mac uses 20 watts, battery charging 30 watts");
    EXPECT_EQ(flowAccessibilityLabel({0, 9.6, 0}),
              "Live current: charger 0 watts, Mac uses 10 watts, battery charging 0 watts");
}

// Opacity of stop k of a streak from a to b centred at c with peak I.
double stop(double a, double b, double c, double peak, int k) {
    // The nine stops, k from 0 to 8, are spread evenly over the segment, and the light falls off
    // with the square of the distance, reaching zero 0.2 away from c. For a segment from 0.3 to
    // 0.5 centred at 0.5 with peak 0.7, stop 4 lies at 0.4, so fall is 0.5 and the opacity 0.175.
    const double p = a + (b - a) * k / 8.0;
    const double fall = 1 - std::min(std::abs(p - c) / 0.2, 1.0);
    return peak * fall * fall;
}

// Recomputes the stops on its own, so the plan is compared with the formula and not with itself.
// The presence check comes first because the rest dereferences the optional.
void expectSegment(const std::optional<GradientSegment>& s, double a, double b, double c,
                   double peak) {
    ASSERT_TRUE(s.has_value());
    EXPECT_NEAR(s->from, a, 1e-12);
    EXPECT_NEAR(s->to, b, 1e-12);
    EXPECT_NEAR(s->centre, c, 1e-12);
    EXPECT_NEAR(s->peak, peak, 1e-12);
    for (int k = 0; k <= 8; ++k) EXPECT_NEAR(s->stops[k], stop(a, b, c, peak, k), 1e-12) << k;
}

TEST(BandPlan, FirstFrameDrawsNothingVisible) {
    // The band's values are share, phase and presence. Phase 0.25 would put a pulse at 0 to 0.35,
    // but nothing beyond the reveal may be drawn, and the reveal is still 0.
    const auto plan = bandPlan(chargerMac, {1, 0.25, 1}, 0, false);
    EXPECT_EQ(plan.width, 13);
    EXPECT_EQ(plan.baseTo, 0);
    EXPECT_FALSE(plan.glow);           // segment 0…0 has no length
    EXPECT_TRUE(plan.pulses.empty());  // cut at the reveal
}

TEST(BandPlan, HalfRevealedGlowsAtFullStrength) {
    const auto plan = bandPlan(chargerMac, {0.5, 0, 0.6}, 0.5, true);
    // Half of the compact range: 4 + 0.5 × 6 = 7. The presence of 0.6 becomes the opacity of the
    // whole layer and leaves the peaks of the glow and the pulses untouched.
    EXPECT_EQ(plan.width, 7);
    EXPECT_EQ(plan.layerOpacity, 0.6);
    EXPECT_EQ(plan.baseTo, 0.5);
    expectSegment(plan.glow, 0.3, 0.5, 0.5, 0.7);
    EXPECT_NEAR(plan.glow->stops[8], 0.7, 1e-12);
    EXPECT_NEAR(plan.glow->stops[0], 0, 1e-12);
    // Phase 0: the first pulse sits before the ribbon (c = −0.2) and is left out; the second
    // (c = 0.5) is cut at the reveal.
    ASSERT_EQ(plan.pulses.size(), 1u);
    expectSegment(plan.pulses[0], 0.3, 0.5, 0.5, 0.7);
}

TEST(BandPlan, NinetyPercentRevealedGlowFades) {
    const auto plan = bandPlan(chargerMac, {1, 0.5, 1}, 0.9, false);
    // The glow trails the reveal edge by 0.2 and dims as the edge nears the end of the ribbon, so
    // it does not vanish abruptly: its peak is 0.7 at half revealed and 0.28 here.
    expectSegment(plan.glow, 0.7, 0.9, 0.9, 0.7 * 0.4);
    // Phase 0.5: offset 0 runs at c = 0.5, offset 0.5 wraps to phase 0 (c = −0.2, left out).
    ASSERT_EQ(plan.pulses.size(), 1u);
    expectSegment(plan.pulses[0], 0.3, 0.7, 0.5, 0.7);
}

TEST(BandPlan, FullyRevealedHasNoGlowAndBothPulses) {
    // A pulse centre runs from −0.2 at phase 0 to 1.2 at phase 1, so it enters and leaves the
    // ribbon out of sight. The second pulse is half a cycle ahead, which puts the two at 0.15 and
    // 0.85.
    const auto plan = bandPlan(batteryMac, {1, 0.25, 1}, 1, false);
    EXPECT_EQ(plan.baseTo, 1);
    EXPECT_FALSE(plan.glow);
    ASSERT_EQ(plan.pulses.size(), 2u);
    expectSegment(plan.pulses[0], 0, 0.35, 0.15, 0.7);    // q 0.25: c = 0.15
    expectSegment(plan.pulses[1], 0.65, 1.0, 0.85, 0.7);  // q 0.75: c = 0.85, cut at the end
}

TEST(RibbonPlan, StaticPictureLeavesTheClockAlone) {
    FlowClock clock;
    const FlowTargets targets{{chargerMac, 1}, {batteryMac, 0}};
    // Passing no clock asks for the still picture: ribbons with plain widths and no bands. The
    // three flags are plugged in, bypassed and compact.
    const auto plan = ribbonPlan(targets, true, true, true, nullptr, 5);
    EXPECT_TRUE(plan.bypassLine);
    EXPECT_TRUE(plan.bands.empty());
    ASSERT_EQ(plan.ribbons.size(), 2u);
    EXPECT_EQ(plan.ribbons[0].route, chargerMac);
    EXPECT_EQ(plan.ribbons[0].width, 10);
    EXPECT_EQ(plan.ribbons[1].route, batteryMac);
    EXPECT_EQ(plan.ribbons[1].width, 4);
    EXPECT_FALSE(clock.lastFrame());
}

TEST(RibbonPlan, AnimatedFrameAdvancesTheClockAndKeepsFadingBandsInRouteOrder) {
    FlowClock clock;
    // The battery route is listed first on purpose; the plan must still put the charger route
    // first.
    const FlowTargets both{{batteryMac, 1}, {chargerMac, 0.5}};
    auto plan = ribbonPlan(both, true, false, false, &clock, 3);
    EXPECT_FALSE(plan.bypassLine);
    EXPECT_EQ(clock.lastFrame(), 3);
    ASSERT_EQ(plan.bands.size(), 2u);
    EXPECT_EQ(plan.bands[0].route, chargerMac);
    EXPECT_EQ(plan.bands[1].route, batteryMac);
    EXPECT_TRUE(plan.ribbons.empty());

    plan = ribbonPlan({{chargerMac, 0.5}}, false, true, false, &clock, 3.1);
    EXPECT_FALSE(plan.bypassLine);  // unplugged: no bypass line even when the flag is set
    ASSERT_EQ(plan.bands.size(), 2u);
    // The battery route has no target any more, but its band remains while it fades: 0.1 s takes
    // its presence from 1 to 0.5.
    EXPECT_NEAR(plan.bands[1].layerOpacity, 0.5, 1e-12);
}

}  // namespace
}  // namespace tw::dashboard
