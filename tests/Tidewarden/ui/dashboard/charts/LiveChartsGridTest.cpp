#include <gtest/gtest.h>

#include <limits>

#include "Tidewarden/ui/dashboard/charts/LiveChartsGrid.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyRows.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

const Date kNow = dateFromUnixSeconds(1'773'481'260);

LiveChartsInput withReadings(int seconds) {
    LiveChartsInput input;
    input.now = kNow;
    input.windowSeconds = 60;
    input.system = core::TimedRing<core::SystemSample>(900);
    for (int i = seconds - 1; i >= 0; --i) {
        const Date at = addSeconds(kNow, -i);
        input.system.append({at, 31.0, 12.0, 30.0, 18.0}, at);
    }
    if (seconds > 0) input.latestReading = kNow;
    return input;
}

std::vector<core::BatterySample> history(int count) {
    std::vector<core::BatterySample> out;
    for (int i = 0; i < count; ++i) {
        core::BatterySample s;
        s.timestamp = addSeconds(kNow, -(count - i) * 240.0);
        s.percent = 60 + i;
        out.push_back(s);
    }
    return out;
}

TEST(LiveChartsGrid, OneReadingCollectsTwoPlot) {
    design::testing::designApp();
    LiveChartsGrid grid;
    grid.resize(640, 340);
    grid.setInput(withReadings(1));
    for (auto* card :
         {child<MiniChartCard>(grid, "powerCard"), child<MiniChartCard>(grid, "temperatureCard"),
          child<MiniChartCard>(grid, "energyCard")}) {
        EXPECT_FALSE(card->showsPlot()) << card->fields().title.toStdString();
        EXPECT_EQ(card->fields().emptyText, "Collecting readings…");
    }
    grid.setInput(withReadings(2));
    EXPECT_TRUE(child<MiniChartCard>(grid, "powerCard")->showsPlot());
    EXPECT_TRUE(child<MiniChartCard>(grid, "temperatureCard")->showsPlot());

    auto ready = withReadings(2);
    ready.energyReady = true;
    grid.setInput(ready);
    EXPECT_EQ(child<MiniChartCard>(grid, "energyCard")->fields().emptyText,
              "No app is using noticeable power");
}

TEST(LiveChartsGrid, DayCardFollowsLimitAndRebuildsOnlyOnChange) {
    design::testing::designApp();
    LiveChartsGrid grid;
    auto input = withReadings(5);
    input.samples = history(3);
    const std::pair<int, std::optional<double>> limits[] = {
        {100, std::nullopt}, {80, 80.0}, {15, 20.0}};
    int rebuilds = grid.dayRebuilds();
    for (const auto& [limit, rule] : limits) {
        input.settings.chargeLimit = limit;
        grid.setInput(input);
        EXPECT_EQ(child<MiniChartCard>(grid, "dayCard")->fields().rule, rule) << limit;
        EXPECT_EQ(grid.dayRebuilds(), ++rebuilds);
    }
    // A new second with the same history: the day card stays as it was.
    input.now = addSeconds(input.now, 1);
    grid.setInput(input);
    EXPECT_EQ(grid.dayRebuilds(), rebuilds);
    input.samples.push_back(history(1).front());
    input.samples.back().timestamp = input.now;
    grid.setInput(input);
    EXPECT_EQ(grid.dayRebuilds(), rebuilds + 1);
}

TEST(LiveChartsGrid, TemperatureValueAndAlert) {
    design::testing::designApp();
    auto input = withReadings(5);
    core::BatterySnapshot snapshot;
    snapshot.temperatureC = 36;
    input.snapshot = snapshot;
    input.settings.heatProtectionEnabled = true;
    input.settings.maxTemperatureC = 35;
    auto fields = temperatureCardFields(input);
    EXPECT_EQ(fields.value, "36.0 °C");
    EXPECT_EQ(fields.rule, 35.0);
    EXPECT_EQ(fields.valueColor.light(), QColor(0xFF383C));

    input.settings.heatProtectionEnabled = false;
    input.snapshot->temperatureC = 38;
    fields = temperatureCardFields(input);
    EXPECT_FALSE(fields.rule);
    EXPECT_EQ(fields.valueColor.light(), QColor(0xF5A524));

    // An unknown temperature: no value, and no alert.
    input.snapshot->temperatureC = std::numeric_limits<double>::quiet_NaN();
    fields = temperatureCardFields(input);
    EXPECT_FALSE(fields.value);
    EXPECT_EQ(fields.valueColor.light(), QColor(0xF5A524));

    input.snapshot.reset();
    EXPECT_FALSE(temperatureCardFields(input).value);
}

TEST(LiveChartsGrid, DayCardShowsTheLevelAsTheUserSeesIt) {
    auto input = withReadings(0);
    core::BatterySnapshot snapshot;
    snapshot.percent = 77;
    snapshot.rawPercent = 78.5;
    input.snapshot = snapshot;
    EXPECT_EQ(batteryDayChart(input).percent, 77);
    input.settings.useHardwarePercentage = true;
    EXPECT_EQ(batteryDayChart(input).percent, 79);  // halves away from zero
    const auto fields = batteryDayCardFields(batteryDayChart(input), kNow);
    EXPECT_EQ(fields.value, "79%");
    EXPECT_EQ(fields.yDomain, (ValueRange{0, 100}));
    EXPECT_TRUE(fields.area);
}

// The grid is handed the monitor's rows only; the lines' colours must be the energy card's bar
// colours, or an application's line and bar would not match (or, with no colours, no line shows).
TEST(LiveChartsGrid, EnergyLinesTakeTheCardsBarColours) {
    auto input = withReadings(3);
    input.energyReady = true;
    input.energyTrend = core::TimedRing<std::map<std::string, double>>(900);
    const std::tuple<const char*, const char*, std::optional<double>> rows[] = {
        {"zed", "Zed", 6.0},   {"alpha", "Alpha", 4.0}, {"cpu", "Cpu only", std::nullopt},
        {"mid", "Mid", 2.0},   {"beta", "Beta", 1.5},   {"gamma", "Gamma", 1.2},
        {"late", "Late", 1.1},
    };
    for (const auto& [id, name, watts] : rows) {
        core::AppEnergyUsage row;
        row.id = id;
        row.name = name;
        row.watts = watts;
        row.cpuPercent = 30;
        input.visibleEnergy.push_back(row);
    }
    for (int i = 2; i >= 0; --i) {
        const Date at = addSeconds(kNow, -i);
        input.energyTrend.append({{"zed", 6.0}, {"alpha", 4.0}, {"mid", 2.0}}, at);
    }
    const auto fields = energyCardFields(input);
    std::map<QString, design::Color> barColours;
    for (const auto& row : energyRows(input.visibleEnergy)) {
        if (row.color) barColours.emplace(QString::fromStdString(row.usage.name), *row.color);
    }
    ASSERT_EQ(fields.series.size(), 5u);  // five colours: the sixth app with watts gets no line
    const char* order[] = {"Zed", "Alpha", "Mid", "Beta", "Gamma"};
    for (std::size_t i = 0; i < fields.series.size(); ++i) {
        const auto& series = fields.series[i];
        EXPECT_EQ(series.name, order[i]);
        ASSERT_TRUE(barColours.count(series.name)) << series.name.toStdString();
        EXPECT_EQ(series.color, barColours.at(series.name)) << series.name.toStdString();
    }
    EXPECT_EQ(fields.value, "15.8 W");
}

// Where no process reports energy, the list beside the chart shows processor shares ("100%");
// the chart then plots the same shares for the same applications, in their bar colours, and
// never claims that nothing uses noticeable power while the list shows something.
TEST(LiveChartsGrid, WithoutWattsTheChartPlotsTheSharesTheListShows) {
    auto input = withReadings(3);
    input.energyReady = true;
    input.energyTrend = core::TimedRing<std::map<std::string, double>>(900);
    const std::pair<const char*, double> shares[] = {{"busy", 100}, {"idle", 6}};
    for (const auto& [id, cpu] : shares) {
        core::AppEnergyUsage row;
        row.id = id;
        row.name = id;
        row.cpuPercent = cpu;
        input.visibleEnergy.push_back(row);
    }
    for (int i = 2; i >= 0; --i) {
        input.energyTrend.append({{"busy", 98.0 + i}, {"idle", 6.0}}, addSeconds(kNow, -i));
    }
    const auto fields = energyCardFields(input);
    ASSERT_EQ(fields.series.size(), 2u);
    EXPECT_EQ(fields.series[0].name, "busy");
    EXPECT_EQ(fields.series[0].points.back().value, 98.0);
    const auto rows = energyRows(input.visibleEnergy);
    ASSERT_TRUE(rows[0].color);
    EXPECT_EQ(fields.series[0].color, *rows[0].color);
    // The headline is the machine's total power. Shares of a processor, each of one core, add up
    // to no such figure (past 100 % on a machine of several cores), so without watts there is none.
    EXPECT_FALSE(fields.value);

    design::testing::designApp();
    LiveChartsGrid grid;
    grid.resize(640, 340);
    grid.setInput(input);
    EXPECT_TRUE(child<MiniChartCard>(grid, "energyCard")->showsPlot());
}

}  // namespace
}  // namespace tw::dashboard
