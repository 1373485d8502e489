/*
 * Checks the history charts in three layers: functions that turn battery samples or daily health
 * into an optional chart model, the widgets that show either that model or an empty state, and the
 * pixels the view paints. Small builders supply evenly spaced readings, daily figures and a series
 * with a long hole, and each test overwrites just the fields it is about. Model tests need no
 * application object, while tests that create widgets call designApp() first. Positions are read
 * back from the view after its size and data are set, since both decide where the plot lies.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <functional>
#include <limits>

#include "Tidewarden/model/history/HistoryLoader.hpp"
#include "Tidewarden/ui/dashboard/charts/EmptyChart.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/dashboard/charts/LiveChartsGrid.hpp"
#include "Tidewarden/ui/dashboard/charts/MiniChartCard.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

// Readings a minute apart with the given levels, 30 W and 31 °C unless changed.
std::vector<core::BatterySample> samples(std::initializer_list<std::int64_t> levels) {
    std::vector<core::BatterySample> out;
    int i = 0;
    for (auto level : levels) {
        core::BatterySample s;
        // The post-increment spaces the readings: the first stands at the base second, the second
        // 60 s later, the third 120 s later.
        s.timestamp = dateFromUnixSeconds(1'773'481'260 + 60.0 * i++);
        s.percent = level;
        s.systemPowerW = 30;
        s.temperatureC = 31;
        out.push_back(s);
    }
    return out;
}

std::vector<core::DailyHealth> days(int count) {
    std::vector<core::DailyHealth> out;
    for (int i = 0; i < count; ++i) {
        core::DailyHealth d;
        d.day = dateFromUnixSeconds(1'773'446'400 + 86400.0 * i);
        d.healthPercent = 92 + 0.1 * i;
        out.push_back(d);
    }
    return out;
}

TEST(HistoryCharts, OneReadingShowsTheEmptyStateTwoAPlot) {
    design::testing::designApp();
    BatteryLevelChart level;
    PowerChart power;
    TemperatureChart temperature;
    HealthTrendChart health;
    // The same four widgets go through all three counts, so the switch from empty state to plot is
    // tested on live charts and not just on new ones.
    for (int n : {0, 1, 2}) {
        auto data = samples({50, 60});
        // Cuts the two readings down to the first n, so 0 leaves an empty vector and 2 leaves
        // both.
        data.resize(static_cast<std::size_t>(n));
        level.setData(data, 80);
        power.setSamples(data);
        temperature.setData(data, 35);
        health.setPoints(days(n));
        for (HistoryChart* chart :
             std::initializer_list<HistoryChart*>{&level, &power, &temperature, &health}) {
            EXPECT_EQ(chart->showsPlot(), n == 2)
                << child<EmptyChart>(chart, "emptyState")->title().toStdString() << " with " << n;
        }
    }
    // The loop ended with two readings, so the plots are showing now; the empty state must still
    // exist as a child and keep its texts.
    EXPECT_EQ(child<EmptyChart>(level, "emptyState")->title(), "Collecting data");
    EXPECT_EQ(child<EmptyChart>(power, "emptyState")->message(),
              "Power use appears after a minute.");
    EXPECT_EQ(child<EmptyChart>(temperature, "emptyState")->message(),
              "Temperature appears after a minute.");
    EXPECT_EQ(child<EmptyChart>(health, "emptyState")->title(), "Building your health history");
}

TEST(BatteryLevelChart, LimitRuleAndItsLabel) {
    // Each row holds the stored limit, the value where the rule is drawn, and its label. No value
    // means no rule, as for 100 and above, where there is no limit to mark.
    const std::tuple<int, std::optional<double>, const char*> cases[] = {
        {99, 99.0, "limit 99%"},      {80, 80.0, "limit 80%"}, {100, std::nullopt, nullptr},
        {15, 20.0, "limit 20%"},  // a stored 15 is drawn at the lowest limit
        {120, std::nullopt, nullptr},
    };
    for (const auto& [limit, at, text] : cases) {
        const auto model = batteryLevelChartModel(samples({40, 80}), limit);
        ASSERT_TRUE(model);
        if (!at) {
            EXPECT_TRUE(model->rules.empty()) << limit;
            // Without a rule there is no first element to read, so the checks below must be
            // skipped.
            continue;
        }
        ASSERT_EQ(model->rules.size(), 1u) << limit;
        EXPECT_EQ(model->rules[0].value, *at);
        EXPECT_EQ(model->rules[0].annotation, QString::fromLatin1(text));
    }
}

TEST(BatteryLevelChart, EmptyAndFullSitOnTheEdgesOfTheFixedScale) {
    design::testing::designApp();
    BatteryLevelChart chart;
    chart.resize(500, 210);
    chart.setData(samples({0, 100, 100, 0}), 80);
    const ChartView& view = *chart.view();
    // A copy, not a reference, so it still holds the plot for limit 80 when the data changes below
    // and the two tops are compared.
    const QRectF plot = view.plotRect();
    // The height of a position does not depend on the time, so one reading's time serves for all
    // the checks.
    const double x = unixSeconds(samples({0}).front().timestamp);
    EXPECT_DOUBLE_EQ(view.position({x, 0}).y(), plot.bottom());
    EXPECT_DOUBLE_EQ(view.position({x, 100}).y(), plot.top());
    const auto& axis = *view.model().valueAxis;
    EXPECT_EQ(axis.label(25), "25%");
    // A rule near the top moves the plot down so its label fits above it.
    chart.setData(samples({0, 100}), 99);
    const qreal ruleY = chart.view()->position({x, 99}).y();
    EXPECT_GT(ruleY, 12);
    // Compared with the plot for limit 80, at the same widget size: the rule at 99 has almost no
    // room above it inside the plot, so the top edge itself has to come down.
    EXPECT_GT(chart.view()->plotRect().top(), plot.top());
}

TEST(PowerChart, AutomaticScaleIncludesZeroWatts) {
    auto data = samples({50, 50, 50});
    data[0].systemPowerW = 12.5;
    data[1].systemPowerW = 0;
    data[2].systemPowerW = 18;
    const auto model = powerChartModel(data);
    ASSERT_TRUE(model);
    const ValueRange domain = resolvedYDomain(*model);
    EXPECT_EQ(domain.lower, 0);
    EXPECT_GE(domain.upper, 18);
    // 12.5 lies halfway between two whole watts and must not be rounded up to 13.
    EXPECT_EQ(model->valueAxis->label(12.5), "12 W");
    // All readings at 0 W: still a scale with room, not a division by zero.
    for (auto& s : data) s.systemPowerW = 0;
    const ValueRange flat = resolvedYDomain(*powerChartModel(data));
    EXPECT_GT(flat.span(), 0);
}

TEST(TemperatureChart, ScaleAroundReadingsAndHeatLimit) {
    auto mild = samples({50, 50});
    mild[0].temperatureC = 28;
    mild[1].temperatureC = 31;
    auto model = temperatureChartModel(mild, 35);
    ASSERT_TRUE(model);
    // The scale keeps 2 degrees of room on both sides: 28 - 2 = 26 below the coolest reading, and
    // 35 + 2 = 37 above the limit, which here is higher than the warmest reading of 31.
    EXPECT_EQ(model->y, (ValueRange{26, 37}));
    ASSERT_EQ(model->rules.size(), 1u);
    EXPECT_EQ(model->rules[0].value, 35);
    // The fraction is dropped, not rounded: 36.6 would otherwise read 37°.
    EXPECT_EQ(model->valueAxis->label(36.6), "36°");

    auto hot = samples({50, 50});
    hot[0].temperatureC = 40;
    hot[1].temperatureC = 44;
    model = temperatureChartModel(hot, 35);
    // A limit below all readings does not stretch the scale: it runs from 40 - 2 to 44 + 2. The
    // rule stays in the model but lies outside the range.
    EXPECT_EQ(model->y, (ValueRange{38, 46}));
    EXPECT_FALSE(model->y->contains(model->rules[0].value));

    // Unknown readings break the line and set no scale; with none known, the empty state.
    hot[0].temperatureC = std::numeric_limits<double>::quiet_NaN();
    model = temperatureChartModel(hot, 35);
    // Just 44 is known, so the scale is 44 - 2 to 44 + 2. One known reading is enough for a model
    // here because there are still two samples.
    EXPECT_EQ(model->y, (ValueRange{42, 46}));
    for (auto& s : hot) s.temperatureC = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(temperatureChartModel(hot, 35));
}

TEST(HealthTrendChart, MacOSSeriesOnlyOnDaysWithAFigure) {
    auto points = days(4);
    auto model = healthTrendChartModel({points[0], points[1]});
    ASSERT_TRUE(model);
    ASSERT_EQ(model->series.size(), 2u);
    EXPECT_EQ(model->series[0].points.size(), 2u);
    // The macOS series keeps its place in the model even without points, so index 1 can be relied
    // on.
    EXPECT_TRUE(model->series[1].points.empty());
    EXPECT_DOUBLE_EQ(model->y->lower, 90);
    EXPECT_TRUE(model->series[0].pointArea.has_value());

    points[0].macOSHealthPercent = 85;
    points[2].macOSHealthPercent = 86;
    model = healthTrendChartModel(points);
    ASSERT_EQ(model->series[1].points.size(), 2u);
    // Days without a figure are skipped, not filled in: the second point belongs to the third day.
    EXPECT_EQ(model->series[1].points[1].x, unixSeconds(points[2].day));
    EXPECT_FALSE(model->series[1].smoothed);
    // The lowest figure of both series sets the lower edge: 85 - 2 = 83, where health alone gave
    // 92 - 2 = 90. The upper edge of 100.5 does not follow the readings, whose highest is 92.3.
    EXPECT_DOUBLE_EQ(model->y->lower, 83);
    EXPECT_DOUBLE_EQ(model->y->upper, 100.5);
}

// Ten minutes of readings, a hole of 132 minutes (the application was closed), ten minutes more,
// rising all along.
std::vector<core::BatterySample> withAHole() {
    std::vector<core::BatterySample> out;
    const double start = 1'773'481'260;
    // The blocks start at 0 s and 8520 s and last 600 s each, so the hole runs from 600 to 8520 s,
    // which is 7920 s or 132 minutes. With 21 readings a block, it lies between indices 20 and 21.
    for (double t : {0.0, 132.0 * 60 + 600}) {
        for (int i = 0; i <= 20; ++i) {
            core::BatterySample s;
            s.timestamp = dateFromUnixSeconds(start + t + 30.0 * i);
            // The level follows elapsed time, one percent per 300 s rounded down, and so rises
            // across the hole too: 40 to 42 in the first block, 68 to 70 in the second.
            s.percent = 40 + static_cast<std::int64_t>((t + 30.0 * i) / 300);
            s.systemPowerW = 10;
            s.temperatureC = 30;
            out.push_back(s);
        }
    }
    return out;
}

// Every chart of history stops its line, and its area, where the readings have a hole longer
// than its range allows; a range's ordinary spacing draws one line.
TEST(HistoryCharts, AHoleInTheReadingsBreaksEveryLine) {
    const double gap = model::HistoryLoader::gapSeconds(model::HistoryLoader::Range::day);
    const auto holed = withAHole();
    const auto even = samples({40, 41, 42, 43, 44, 45});
    // One signature for all four charts lets a single loop hold them to the same rule. The day
    // card reaches its model in two steps, through card fields, so this also shows that the gap
    // survives them.
    const std::vector<std::pair<const char*, std::function<std::optional<ChartModel>(
                                                 const std::vector<core::BatterySample>&)>>>
        charts = {
            {"level", [&](const auto& s) { return batteryLevelChartModel(s, 80, gap); }},
            {"power", [&](const auto& s) { return powerChartModel(s, gap); }},
            {"temperature", [&](const auto& s) { return temperatureChartModel(s, 35, gap); }},
            {"day card",
             [&](const auto& s) {
                 BatteryDayChart day{s, 80, std::nullopt, gap};
                 return miniChartModel(batteryDayCardFields(day, s.back().timestamp));
             }},
        };
    for (const auto& [name, chart] : charts) {
        SCOPED_TRACE(name);
        const auto broken = chart(holed);
        ASSERT_TRUE(broken);
        const auto runs = runsOf(broken->series[0].points);
        ASSERT_EQ(runs.size(), 2u);
        // Both readings at the edges of the hole must survive: the break goes between them and
        // costs no data.
        EXPECT_EQ(runs[0].back().x, unixSeconds(holed[20].timestamp));
        EXPECT_EQ(runs[1].front().x, unixSeconds(holed[21].timestamp));
        EXPECT_EQ(runsOf(chart(even)->series[0].points).size(), 1u);
    }

    // Nothing is painted over the hole: no line, no area.
    design::testing::designApp();
    // Counts the bluish pixels in one column of the picture, halfway through the hole, for a given
    // gap length.
    const auto paintedOverTheHole = [&](double gapSeconds) {
        ChartView view;
        view.resize(400, 210);
        // Limit 100 draws no rule, so a dashed line across the column cannot be counted as line or
        // area.
        view.setModel(*batteryLevelChartModel(holed, 100, gapSeconds));
        QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        view.render(&image);
        const QRectF plot = view.plotRect();
        const double middle =
            (unixSeconds(holed[20].timestamp) + unixSeconds(holed[21].timestamp)) / 2;
        const int x = static_cast<int>(view.position({middle, 0}).x());
        int tinted = 0;
        for (int y = static_cast<int>(plot.top()) + 1; y < static_cast<int>(plot.bottom()) - 1;
             ++y) {
            const QColor c = image.pixelColor(x, y);
            // Greys and white have equal red and blue, so grid lines and background do not count;
            // the margin of 8 still lets a pale area fill through.
            tinted += c.blue() > c.red() + 8;  // the accent's blue, line or fill
        }
        return tinted;
    };
    EXPECT_EQ(paintedOverTheHole(gap), 0);
    // The counterpart to the zero above: it proves that the sampled column would be tinted if the
    // hole were bridged.
    EXPECT_GT(paintedOverTheHole(kNoHistoryGaps), 0) << "without a break the area bridges it";
}

TEST(ChartView, RunsBreakAtUnknownReadings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto runs = runsOf({{0, 1}, {1, nan}, {2, 3}, {3, 4}, {4, nan}});
    // A lone reading before an unknown one keeps its own run, and the unknown one at the end adds
    // no empty run.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 1u);
    EXPECT_EQ(runs[1], (std::vector<ChartPoint>{{2, 3}, {3, 4}}));
}

TEST(ChartView, AccessibleSummaryNamesSeriesAndRule) {
    design::testing::designApp();
    BatteryLevelChart chart;
    chart.setData(samples({20, 100, 80}), 80);
    EXPECT_EQ(chart.view()->accessibleName(), "Battery level");
    // The latest value is the last reading, 80, not the highest, and the rule's annotation closes
    // the text.
    EXPECT_EQ(chart.view()->accessibleDescription().toStdString(),
              "Battery: 3 readings, lowest 20%, highest 100%, latest 80%. limit 80%");
}

// The dashed rule and its label are painted, and a clipped chart leaves nothing outside its plot.
TEST(ChartView, PaintsRuleAndKeepsClippedMarksInsideThePlot) {
    design::testing::designApp();
    ChartModel model;
    model.x = {0, 10};
    model.y = ValueRange{0, 10};
    model.clipped = true;
    model.timeAxis = false;
    LineSeries line;
    // The same colour for light and dark, so the pixel tests below hold in either appearance.
    line.color = design::Color(0xFF0000, 0xFF0000);
    line.width = 6;
    // The line touches the plot's bottom at both ends and its top in the middle. At 6 pixels wide,
    // half its width would spill over those edges if it were not clipped.
    line.points = {{0, 0}, {5, 10}, {10, 0}};
    model.series.push_back(line);
    RuleMark rule;
    rule.value = 5;
    rule.color = design::Color(0x0000FF, 0x0000FF);
    model.rules.push_back(rule);
    ChartView view;
    view.resize(200, 100);
    view.setModel(model);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    view.render(&image);
    const QRectF plot = view.plotRect();
    int blueOnRule = 0;
    const int ruleY = static_cast<int>(view.position({0, 5}).y());
    for (int x = 0; x < image.width(); ++x) {
        bool blue = false;
        // Three rows are searched because the rule's position is cut to a whole pixel and its edge
        // may be blended; a column still counts once.
        for (int y = ruleY - 1; y <= ruleY + 1; ++y) {
            const QColor c = image.pixelColor(x, y);
            blue = blue || (c.blue() > 200 && c.red() < 200 && c.green() < 200);
        }
        if (blue) ++blueOnRule;
    }
    // Dashes: blue for about half the plot's width.
    EXPECT_GT(blueOnRule, plot.width() / 4);
    // The upper bound tells dashes from a solid rule, which would colour nearly the whole width.
    EXPECT_LT(blueOnRule, plot.width() * 3 / 4);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Pixels are tested by their centres, and one pixel around the plot is allowed for
            // blended edges.
            if (plot.adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5))) continue;
            const QColor c = image.pixelColor(x, y);
            // White has full green and so passes; strong red fails. The assertion ends the test at
            // the first stray pixel instead of reporting each one.
            ASSERT_FALSE(c.red() > 200 && c.green() < 150)
                << "line outside the plot at " << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tw::dashboard
