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

}  // namespace
}  // namespace tw::present
