/*
 * Checks the two stages behind the moving flow picture. flowRibbons() splits a reading into routes
 * with watts and flowTargets() scales those to shares. FlowClock then takes the targets frame by
 * frame and moves its bands towards them, keeping share, phase and presence per route and one
 * reveal for the whole picture. Its results depend on the times of earlier calls, so the tests
 * feed it explicit times in seconds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tidewarden/ui/dashboard/flow/PowerFlowModel.hpp"

namespace tw::dashboard {
namespace {

constexpr FlowRoute chargerMac{FlowNode::charger, FlowNode::mac};
constexpr FlowRoute chargerBattery{FlowNode::charger, FlowNode::battery};
constexpr FlowRoute batteryMac{FlowNode::battery, FlowNode::mac};

// Flows are charger, Mac and battery watts, with a positive battery value for charging. The Mac's
// charger ribbon gets what charging leaves over, up to its load: 60 − 30 leaves 30, of which it
// uses 20, and 12 − 0.1 leaves 11.9. When charging takes more than the adapter gives, as 12 of 10
// W, that ribbon disappears. Ribbons under 0.3 W are left out.
struct FlowCase {
    const char* name;
    core::PowerFlow flow;
    std::vector<FlowRibbon> ribbons;
    FlowTargets targets;
};

class FlowRibbonsTest : public ::testing::TestWithParam<FlowCase> {};

TEST_P(FlowRibbonsTest, RibbonsAndSharesFollowTheReading) {
    const auto& c = GetParam();
    const auto ribbons = flowRibbons(c.flow);
    ASSERT_EQ(ribbons.size(), c.ribbons.size());
    for (std::size_t i = 0; i < ribbons.size(); ++i) {
        EXPECT_EQ(ribbons[i].route(), c.ribbons[i].route()) << i;
        EXPECT_NEAR(ribbons[i].watts, c.ribbons[i].watts, 1e-9) << i;
    }
    // A share is the square root of the watts over the largest ribbon, or over 20 W when that is
    // more. Beside 30 W, 20 W gives √(20 / 30) = 0.816, while a lone 10 W gives √(10 / 20) = 0.707
    // and so does not look like a full flow.
    const auto targets = flowTargets(ribbons);
    ASSERT_EQ(targets.size(), c.targets.size());
    for (const auto& [route, share] : c.targets) EXPECT_NEAR(targets.at(route), share, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Readings, FlowRibbonsTest,
                         ::testing::Values(FlowCase{"ChargingWithLoad",
                                                    {60, 20, 30},
                                                    {{FlowNode::charger, FlowNode::mac, 20},
                                                     {FlowNode::charger, FlowNode::battery, 30}},
                                                    {{chargerMac, 0.816}, {chargerBattery, 1.0}}},
                                           FlowCase{"OnBattery",
                                                    {0, 10, -10},
                                                    {{FlowNode::battery, FlowNode::mac, 10}},
                                                    {{batteryMac, 0.707}}},
                                           FlowCase{"NearlyIdleBattery",
                                                    {12, 12, 0.1},
                                                    {{FlowNode::charger, FlowNode::mac, 11.9}},
                                                    {{chargerMac, 0.771}}},
                                           FlowCase{"BelowTheFloor", {0, 0.29, -0.29}, {}, {}},
                                           FlowCase{"AtTheFloor",
                                                    {0, 0.3, -0.3},
                                                    {{FlowNode::battery, FlowNode::mac, 0.3}},
                                                    {{batteryMac, std::sqrt(0.3 / 20)}}},
                                           FlowCase{"AdapterShortOfTheCharge",
                                                    {10, 15, 12},
                                                    {{FlowNode::charger, FlowNode::battery, 12}},
                                                    {{chargerBattery, std::sqrt(12.0 / 20)}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FlowRibbons, BatteryFeedsMacOnlyWithABatteryRibbon) {
    EXPECT_TRUE(batteryFeedsMac(flowRibbons({0, 10, -10})));
    EXPECT_FALSE(batteryFeedsMac(flowRibbons({60, 20, 30})));
    // A discharge of 0.2 W is below the floor, so there is no battery ribbon and the answer is no,
    // despite the negative sign.
    EXPECT_FALSE(batteryFeedsMac(flowRibbons({0, 0.2, -0.2})));
}

class FlowClockTest : public ::testing::Test {
  protected:
    FlowClock clock;
    FlowTargets targets{{chargerMac, 0.5}, {chargerBattery, 1.0}};
};

// Ribbons present at the start do not fade in: they have full presence at once and appear through
// the reveal instead. Only later arrivals fade in.
TEST_F(FlowClockTest, FirstFrameShowsEveryRibbonAtItsTargetWithNothingRevealed) {
    clock.advance(100, targets);
    EXPECT_EQ(clock.reveal(), 0);
    ASSERT_EQ(clock.bands().size(), 2u);
    EXPECT_EQ(clock.bands().at(chargerMac), (FlowClock::Band{0.5, 0, 1}));
    EXPECT_EQ(clock.bands().at(chargerBattery), (FlowClock::Band{1.0, 0, 1}));
    EXPECT_EQ(clock.shownAt(), 100);
}

TEST_F(FlowClockTest, AGapOfOneSecondContinuesAndALongerOneRestarts) {
    clock.advance(100, targets);
    clock.advance(100.5, targets);
    // The gap is measured from the previous frame and not from the start, so 1.5 s after the first
    // frame the clock still continues.
    clock.advance(101.5, targets);  // exactly 1 s
    EXPECT_EQ(clock.shownAt(), 100);
    EXPECT_GT(clock.bands().at(chargerMac).phase, 0);
    clock.advance(102.51, targets);  // 1.01 s
    EXPECT_EQ(clock.shownAt(), 102.51);
    EXPECT_EQ(clock.reveal(), 0);
    // Rebuilt from phase 0, then moved by the capped step of this frame.
    EXPECT_NEAR(clock.bands().at(chargerMac).phase, 0.1 / (2.3 - 0.8 * 0.5), 1e-12);
}

// Capping the step keeps a delayed frame from making the ribbons jump: 0.5 s must give exactly
// what 0.1 s gives.
TEST_F(FlowClockTest, ALongFrameCountsAsATenthOfASecond) {
    FlowClock other;
    clock.advance(0, {{chargerMac, 0.5}});
    other.advance(0, {{chargerMac, 0.5}});
    clock.advance(0.5, {{chargerMac, 1.0}});
    other.advance(0.1, {{chargerMac, 1.0}});
    EXPECT_DOUBLE_EQ(clock.bands().at(chargerMac).share, other.bands().at(chargerMac).share);
    EXPECT_DOUBLE_EQ(clock.bands().at(chargerMac).phase, other.bands().at(chargerMac).phase);
    // 0.5 + (1 − 0.5) × 0.3; then the phase moves by 0.1 s over a 2.3 − 0.8 × 0.65 s period.
    EXPECT_NEAR(clock.bands().at(chargerMac).share, 0.65, 1e-12);
    EXPECT_NEAR(clock.bands().at(chargerMac).phase, 0.1 / (2.3 - 0.8 * 0.65), 1e-12);
}

TEST_F(FlowClockTest, AStepBackwardsMovesNothingAndRevealStaysInRange) {
    clock.advance(10, targets);
    clock.advance(10.3, targets);
    const auto before = clock.bands();
    // This time is earlier than the last frame, so the step counts as zero and share, phase and
    // presence must stay as they were.
    clock.advance(10.2, targets);
    EXPECT_EQ(clock.bands(), before);
    EXPECT_GE(clock.reveal(), 0);
    EXPECT_LE(clock.reveal(), 1);
    // A clock set back past the start of the reveal shows nothing rather than a negative reveal.
    clock.advance(9.5, targets);
    EXPECT_EQ(clock.reveal(), 0);
}

TEST_F(FlowClockTest, RevealEasesOutOverNineTenthsOfASecond) {
    clock.advance(0, targets);
    // Nine steps of 0.05 reach 0.45, half of the reveal, where the cubic ease gives 1 − 0.5³ =
    // 0.875. The small margin in the loop keeps rounding in the sum from adding a tenth step.
    double t = 0;
    while (t < 0.45 - 1e-9) clock.advance(t += 0.05, targets);
    EXPECT_NEAR(clock.reveal(), 1 - std::pow(0.5, 3), 1e-9);
    while (t < 1.2) clock.advance(t += 0.05, targets);
    EXPECT_EQ(clock.reveal(), 1);
}

TEST_F(FlowClockTest, ARibbonThatGoesFadesOutAndIsRemovedBelowOnePercent) {
    clock.advance(0, targets);
    const FlowTargets onlyMac{{chargerMac, 0.5}};
    double t = 0;
    double presence = 1;
    int frames = 0;
    // Each 0.1 s frame halves the presence of the route that has no target. The band has to be
    // looked up again after advance(), since that call may have removed it.
    while (clock.bands().contains(chargerBattery)) {
        clock.advance(t += 0.1, onlyMac);
        if (clock.bands().contains(chargerBattery)) {
            const auto& band = clock.bands().at(chargerBattery);
            EXPECT_LT(band.presence, presence);
            EXPECT_GE(band.presence, FlowClock::kRemovePresence);
            EXPECT_EQ(band.share, 1.0);  // the share stays while it fades
            presence = band.presence;
        }
        // Ends the test if the band is never removed, which would otherwise loop forever.
        ASSERT_LT(++frames, 100);
    }
    EXPECT_EQ(frames, 7);  // 0.5^7 < 0.01 ≤ 0.5^6
    EXPECT_TRUE(clock.bands().contains(chargerMac));
}

TEST_F(FlowClockTest, ARibbonThatStartsLaterFadesIn) {
    clock.advance(0, {{chargerMac, 0.5}});
    clock.advance(0.1, targets);
    // A new route starts from presence 0 and covers half the distance to 1 in 0.1 s, while the
    // route already shown keeps its full presence.
    EXPECT_NEAR(clock.bands().at(chargerBattery).presence, 0.5, 1e-12);
    EXPECT_EQ(clock.bands().at(chargerMac).presence, 1);
}

TEST_F(FlowClockTest, NoRibbonsKeepsTheReveal) {
    clock.advance(0, targets);
    for (double t = 0.1; t < 0.95; t += 0.1) clock.advance(t, targets);
    const double reveal = clock.reveal();
    // Empty targets are not a restart: the reveal must not fall back, or a returning flow would
    // play it again.
    clock.advance(0.95, {});
    EXPECT_GE(clock.reveal(), reveal);
}

TEST_F(FlowClockTest, PhaseWrapsBelowOne) {
    clock.advance(0, {{chargerMac, 1.0}});
    double t = 0;
    // The 1.5 s period at full share: 16 frames of 0.1 s pass one whole cycle.
    for (int i = 0; i < 16; ++i) clock.advance(t += 0.1, {{chargerMac, 1.0}});
    const double phase = clock.bands().at(chargerMac).phase;
    EXPECT_GE(phase, 0);
    EXPECT_LT(phase, 1);
    // 1.6 s over a 1.5 s period is 1.067 cycles, so 0.067 remains after the wrap. The period is
    // 2.3 − 0.8 × share, which makes stronger flows run faster.
    EXPECT_NEAR(phase, 1.6 / 1.5 - 1, 1e-9);
}

}  // namespace
}  // namespace tw::dashboard
