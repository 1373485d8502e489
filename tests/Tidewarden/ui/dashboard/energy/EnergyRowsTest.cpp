/*
 * Checks how the app energy list is cut down, scaled, coloured and put into words. The tests build
 * usages with row() and pass them to energyRows(), whose rows carry a copy of the usage values, a
 * bar fraction and an optional colour. Bar widths, value texts, accessibility labels and quit help
 * are then checked through their own functions. No state is shared between the tests.
 */
#include <gtest/gtest.h>

#include "Tidewarden/present/EnergyTexts.hpp"
#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyRows.hpp"

namespace tw::dashboard {
namespace {

using present::energyAccessibilityLabel;
using present::energyValueText;

// Leaving watts empty means there is no power reading, which is different from a reading of 0.0:
// only the empty one makes the texts and bars fall back to cpu.
core::AppEnergyUsage row(int i, std::optional<double> watts, double cpu = 0) {
    core::AppEnergyUsage usage;
    usage.id = "app." + std::to_string(i);
    usage.name = "App " + std::to_string(i);
    usage.pid = 100 + i;
    usage.watts = watts;
    usage.cpuPercent = cpu;
    usage.isApp = true;
    return usage;
}

TEST(EnergyRows, TwentyAtMostWithFractionsOfTheLargestAndColours) {
    std::vector<core::AppEnergyUsage> visible;
    // One more usage than the list holds, from 21 W down to 1 W, so app.20 with 1 W is dropped and
    // row 10 has 11 W of the largest 21 W.
    for (int i = 0; i < 21; ++i) visible.push_back(row(i, 21.0 - i));
    const auto rows = energyRows(visible);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.back().usage.id, "app.19");
    EXPECT_EQ(rows[0].fraction, 1);
    EXPECT_DOUBLE_EQ(rows[10].fraction, 11.0 / 21.0);
    int coloured = 0;
    for (const auto& r : rows) coloured += r.color.has_value();
    EXPECT_EQ(coloured, 5);
    EXPECT_TRUE(rows[4].color.has_value());
    EXPECT_FALSE(rows[5].color.has_value());  // the sixth largest is faint
}

// Without any watts reading the bars compare processor shares and take the colours of the lines
// the chart draws of those shares.
TEST(EnergyRows, WithoutWattsBarsCompareProcessorSharesInTheChartsColours) {
    const std::vector<core::AppEnergyUsage> visible = {row(1, std::nullopt, 40),
                                                       row(2, std::nullopt, 7)};
    const auto rows = energyRows(visible);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(rows[1].fraction, 7.0 / 40.0);
    const auto colors = appColorMap(visible);
    // Both colours must exist before the optionals are dereferenced below.
    ASSERT_TRUE(rows[0].color && rows[1].color);
    EXPECT_EQ(*rows[0].color, colors.at("app.1"));
    EXPECT_EQ(*rows[1].color, colors.at("app.2"));
    EXPECT_EQ(energyValueText(rows[1].usage), "7%");
    EXPECT_TRUE(energyRows({}).empty());
}

// Zero divided by zero would give a fraction that is no number and equals nothing; the floor under
// the divisor makes it 0.
TEST(EnergyRows, AZeroLargestRowDividesByTheFloor) {
    const std::vector<core::AppEnergyUsage> visible = {row(1, 0.0), row(2, 0.0)};
    const auto rows = energyRows(visible);
    EXPECT_EQ(rows[0].fraction, 0);
}

// The column limit wins over the four point minimum: half of a 3 point column is 1.5, raised to 4,
// then cut back to 3.
TEST(EnergyRows, BarIsAtLeastFourPointsAndAtMostTheColumn) {
    EXPECT_EQ(energyBarWidth(1, 200), 200);
    EXPECT_EQ(energyBarWidth(1.5, 200), 200);
    EXPECT_EQ(energyBarWidth(0, 200), 4);
    EXPECT_EQ(energyBarWidth(0.01, 200), 4);
    EXPECT_EQ(energyBarWidth(0.5, 200), 100);
    EXPECT_EQ(energyBarWidth(0.5, 3), 3);
}

// The significance threshold is 1 W, or 10% processor share when there are no watts. It is applied
// before rounding: 0.99 W reads "1.0 W" and 9.9% reads "10%", yet neither counts. A watts reading
// also overrides the processor share, so 0.99 W at 80% stays insignificant.
struct SignificanceCase {
    std::optional<double> watts;
    double cpu;
    const char* value;
    bool significant;
};

class EnergyRowTextTest : public ::testing::TestWithParam<SignificanceCase> {};

TEST_P(EnergyRowTextTest, ValueAndAccessibilityLabel) {
    const auto& c = GetParam();
    auto usage = row(1, c.watts, c.cpu);
    EXPECT_EQ(energyValueText(usage), c.value);
    EXPECT_EQ(energyAccessibilityLabel(usage),
              c.significant ? "App 1, significant energy" : "App 1");
}

INSTANTIATE_TEST_SUITE_P(Rows, EnergyRowTextTest,
                         ::testing::Values(SignificanceCase{1.0, 0, "1.0 W", true},
                                           SignificanceCase{0.99, 80, "1.0 W", false},
                                           SignificanceCase{std::nullopt, 10, "10%", true},
                                           SignificanceCase{std::nullopt, 9.9, "10%", false},
                                           SignificanceCase{12.34, 0, "12.3 W", true}));

TEST(EnergyRowText, NamesStayAsGiven) {
    auto usage = row(1, 2.0);
    // Markup characters must come through unescaped, because the expected texts are plain.
    usage.name = "<b>Mail</b> & co";
    EXPECT_EQ(energyAccessibilityLabel(usage), "<b>Mail</b> & co, significant energy");
    EXPECT_EQ(energyQuitHelp(usage, true),
              "Ask <b>Mail</b> & co to quit. It can still ask you to save your work.");
    // Where no window can be asked the request is SIGTERM, and the help promises no question.
    EXPECT_EQ(energyQuitHelp(usage, false),
              "Ask <b>Mail</b> & co to quit. It may close at once, "
              "without asking you to save your work.");
}

}  // namespace
}  // namespace tw::dashboard
