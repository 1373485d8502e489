// The health text in both sources, with the capacities' edge cases and the rounding of a tie.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Tidewarden/present/HealthText.hpp"

namespace tw::present {
namespace {

using model::HealthSource;

TEST(HealthText, FollowsTheChosenSource) {
    struct Case {
        HealthSource source;
        std::optional<int> macOS;
        int maxCapacity;
        int designCapacity;
        std::string text;
    };
    const Case cases[] = {
        {HealthSource::macOS, 87, 4500, 5000, "87%"},
        {HealthSource::hardware, 87, 4500, 5000, "90.0%"},
        {HealthSource::hardware, std::nullopt, 4500, 0, "0.0%"},
        {HealthSource::macOS, std::nullopt, 4321, 5000, "86.4%"},
        {HealthSource::hardware, std::nullopt, 5100, 5000, "102.0%"},
        // 81.25 exactly: a tie rounds as every other one-decimal figure of the views does.
        {HealthSource::hardware, std::nullopt, 4160, 5120, "81.2%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        core::BatterySnapshot snapshot;
        snapshot.macOSHealthPercent = c.macOS;
        snapshot.maxCapacity = c.maxCapacity;
        snapshot.designCapacity = c.designCapacity;
        EXPECT_EQ(healthText(snapshot, c.source), c.text);
    }
}

// The figure behind the text, which the menu-bar item rounds and the overview's tone grades.
TEST(HealthPercent, OneRuleForEveryView) {
    struct Case {
        HealthSource source;
        std::optional<int> macOS;
        int maxCapacity;
        int designCapacity;
        bool macOSFigure;
        double percent;
    };
    const Case cases[] = {
        {HealthSource::macOS, 87, 4500, 5000, true, 87},
        {HealthSource::hardware, 87, 4500, 5000, false, 90},
        {HealthSource::macOS, std::nullopt, 4500, 5000, false, 90},
        // An unknown design capacity: nothing to measure against.
        {HealthSource::hardware, std::nullopt, 4500, 0, false, 0},
        {HealthSource::hardware, std::nullopt, 4500, -10, false, 0},
        {HealthSource::macOS, std::nullopt, 4500, 0, false, 0},
    };
    for (const auto& c : cases) {
        core::BatterySnapshot snapshot;
        snapshot.macOSHealthPercent = c.macOS;
        snapshot.maxCapacity = c.maxCapacity;
        snapshot.designCapacity = c.designCapacity;
        EXPECT_EQ(usesMacOSHealth(snapshot, c.source), c.macOSFigure);
        EXPECT_DOUBLE_EQ(healthPercent(snapshot, c.source), c.percent);
    }
}

}  // namespace
}  // namespace tw::present
