/*
 * Checks the values that steer the dashboard: the stored names of its sections and setting
 * anchors, the link from a recommendation to its setting, and the observable state holding
 * section, focus and on-screen flag. The name tests go through rawValue and parse in both
 * directions. The last test builds a FakeWindowRouter over a NavigationState and reads the outcome
 * from both, since presenting or hiding the dashboard has to change the two together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "support/model/FakeWindowRouter.hpp"

namespace tw::model {
namespace {

TEST(DashboardSectionTest, RawValuesRoundTripAndOnlyExactTextMatches) {
    std::vector<std::string_view> raw;
    for (auto section : kAllDashboardSections) {
        raw.push_back(rawValue(section));
        EXPECT_EQ(kDashboardSectionNames.parse(rawValue(section)), section);
    }
    // Pins spelling and order together; the round trip above would still pass if a section were
    // renamed in both directions at once.
    EXPECT_EQ(raw, (std::vector<std::string_view>{"overview", "history", "charging", "power",
                                                  "schedule", "general", "system"}));
    // Parsing neither trims nor folds case: "general " fails on its trailing space alone,
    // "GENERAL" on its case alone.
    for (auto text : {"Overview", "", "general ", "charge", "GENERAL"}) {
        EXPECT_EQ(kDashboardSectionNames.parse(text), std::nullopt) << text;
    }
}

TEST(SettingAnchorTest, RawValuesRoundTripAndOnlyExactTextMatches) {
    for (auto anchor : kAllSettingAnchors) {
        EXPECT_EQ(kSettingAnchorNames.parse(rawValue(anchor)), anchor);
    }
    EXPECT_EQ(kSettingAnchorNames.parse("heatProtection"), SettingAnchor::heatProtection);
    // "automaticDischarge" names a recommendation, while its anchor is called discharge. The two
    // sets of names overlap but are not interchangeable.
    for (auto text : {"heat", "", "Discharge", "automaticDischarge"}) {
        EXPECT_EQ(kSettingAnchorNames.parse(text), std::nullopt) << text;
    }
}

TEST(SettingAnchorTest, EveryRecommendationPointsAtItsSetting) {
    using core::Recommendation;
    const std::pair<Recommendation, SettingAnchor> table[] = {
        {Recommendation::heatProtection, SettingAnchor::heatProtection},
        {Recommendation::chargeLimit, SettingAnchor::chargeLimit},
        {Recommendation::automaticDischarge, SettingAnchor::discharge},
        {Recommendation::sailing, SettingAnchor::sailing},
        {Recommendation::calibration, SettingAnchor::calibration},
    };
    // A recommendation added without a row below stops the test here, instead of going unchecked
    // in the loop.
    ASSERT_EQ(std::size(table), core::kAllRecommendations.size());
    for (auto [recommendation, expected] : table) {
        EXPECT_EQ(anchor(recommendation), expected) << core::rawValue(recommendation);
    }
}

TEST(NavigationStateTest, StartsAtTheOverviewWithoutFocusAndOffScreen) {
    NavigationState state;
    EXPECT_EQ(state.dashboardSection.get(), DashboardSection::overview);
    EXPECT_EQ(state.focus.get(), std::nullopt);
    EXPECT_FALSE(state.dashboardOnScreen.get());

    int told = 0;
    auto subscription = state.objectWillChange.subscribe([&] { ++told; });
    state.focus.set(SettingAnchor::sailing);
    state.dashboardSection.set(DashboardSection::charging);
    // Two writes to two different fields give two signals on the shared objectWillChange, one for
    // each write.
    EXPECT_EQ(told, 2);
}

// The router's shape the model relies on: the dashboard counts as visible through the popover
// alone, and presenting keeps the current section unless one is given.
TEST(WindowRouterTest, DashboardVisibilityAndPresenting) {
    NavigationState navigation;
    testing::FakeWindowRouter router(navigation);
    int restarts = 0;
    auto subscription = router.liveViewsChanged.subscribe([&] { ++restarts; });

    EXPECT_FALSE(router.isDashboardVisible());
    router.setPopoverVisible(true);
    // Repeats the state already set. The count of 1 below shows that only a real change emits
    // liveViewsChanged.
    router.setPopoverVisible(true);
    EXPECT_TRUE(router.isDashboardVisible());
    EXPECT_EQ(restarts, 1);
    // Hidden again so that the visibility checked after presentDashboard can come from the window
    // alone.
    router.setPopoverVisible(false);

    navigation.dashboardSection.set(DashboardSection::power);
    router.presentDashboard(std::nullopt);
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::power);
    EXPECT_TRUE(navigation.dashboardOnScreen.get());
    EXPECT_TRUE(router.isDashboardVisible());
    // Hiding the window must clear the router's answer and the flag in the navigation state; the
    // two checks below fail separately if they drift apart.
    router.setWindowVisible("dashboard", false);
    EXPECT_FALSE(router.isDashboardVisible());
    EXPECT_FALSE(navigation.dashboardOnScreen.get());
    router.presentDashboard(DashboardSection::general);
    EXPECT_EQ(navigation.dashboardSection.get(), DashboardSection::general);
    // Shown, hidden and shown again, the dashboard still has a single entry in windows.
    EXPECT_EQ(router.windows.size(), 1u);
}

}  // namespace
}  // namespace tw::model
