/*
 * Turns stored battery samples and daily health figures into chart models, and shows them in
 * widgets that flip between a plot and an empty state. A widget's setter passes its data to the
 * matching model function and gives the result to HistoryChart::present, where a missing model
 * selects the empty page. The sample-based charts share historyPoints, which adds the breaks, and
 * timeRange, which sets the horizontal ends. The model functions keep no state, so a setter call
 * builds its model anew and expects data in ascending time order.
 */
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"

#include <cmath>
#include <limits>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/ui/dashboard/charts/ChartDomains.hpp"
#include "Tidewarden/ui/dashboard/charts/ChartText.hpp"
#include "Tidewarden/ui/dashboard/charts/EmptyChart.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "core/charge/ChargeSettings.hpp"

namespace tw::dashboard {
namespace {

// Reads just the first and last samples, so the list must be ascending by time and must not be
// empty. The model functions call it after they have turned away lists of fewer than two samples.
ValueRange timeRange(const std::vector<core::BatterySample>& samples) {
    return {unixSeconds(samples.front().timestamp), unixSeconds(samples.back().timestamp)};
}

// The parameter is long long to match %lld in the format; an int such as the clamped limit widens
// on the way in.
QString percentText(long long value) {
    return QString::fromStdString(present::formatNumber("%lld%%", value));
}

}  // namespace

std::vector<ChartPoint> historyPoints(
    const std::vector<core::BatterySample>& samples, double gapSeconds,
    const std::function<double(const core::BatterySample&)>& value) {
    std::vector<ChartPoint> points;
    points.reserve(samples.size());
    for (const auto& sample : samples) {
        const double x = unixSeconds(sample.timestamp);
        // With gapSeconds 300, samples at 1000 and 1600 lie 600 apart, so a NaN point goes in at
        // 1300; samples exactly 300 apart stay joined. The last point is a sample's at this
        // moment, because a break is followed at once by the sample that caused it. An infinite
        // gapSeconds adds no break.
        if (!points.empty() && x - points.back().x > gapSeconds) {
            points.push_back({(points.back().x + x) / 2, std::numeric_limits<double>::quiet_NaN()});
        }
        // A sample whose value is NaN still gets its point, so an unknown reading interrupts the
        // line at its own time.
        points.push_back({x, value(sample)});
    }
    return points;
}

std::optional<ChartModel> batteryLevelChartModel(const std::vector<core::BatterySample>& samples,
                                                 int limit, double gapSeconds) {
    // A single sample spans no time, so there is no line to draw and the chart keeps its empty
    // state.
    if (samples.size() < 2) return std::nullopt;
    ChartModel model;
    model.title = QStringLiteral("Battery level");
    model.x = timeRange(samples);
    model.y = ValueRange{0, 100};
    LineSeries level;
    level.name = QStringLiteral("Battery");
    level.points = historyPoints(samples, gapSeconds,
                                 [](const auto& s) { return static_cast<double>(s.percent); });
    level.color = design::Palette::accent();
    level.area = AreaStyle{0.12, 0.12};
    model.series.push_back(std::move(level));
    // The limit is clamped before the test: 120 becomes 100 and draws no rule, as it would lie on
    // the top edge of the scale, while 10 becomes 20 and draws one labelled "limit 20%".
    const int shown = core::ChargeSettings::clampedLimit(limit);
    if (shown <= 99) {
        RuleMark rule;
        rule.value = shown;
        rule.color = design::Palette::textFaint();
        rule.annotation = QStringLiteral("limit ") + percentText(shown);
        model.rules.push_back(std::move(rule));
    }
    model.valueAxis = chartAxisMarks({0, 25, 50, 75, 100},
                                     [](double v) { return percentText(wholeAxisValue(v)); });
    return model;
}

std::optional<ChartModel> powerChartModel(const std::vector<core::BatterySample>& samples,
                                          double gapSeconds) {
    if (samples.size() < 2) return std::nullopt;
    // The model's y stays unset here, unlike in the battery level and temperature models, which
    // leaves the value scale to the chart.
    ChartModel model;
    model.title = QStringLiteral("Power use");
    model.x = timeRange(samples);
    LineSeries watts;
    watts.name = QStringLiteral("Watts");
    watts.points = historyPoints(samples, gapSeconds, [](const auto& s) { return s.systemPowerW; });
    watts.color = design::Palette::accent();
    watts.area = AreaStyle{0.10, 0.10};
    model.series.push_back(std::move(watts));
    model.valueAxis =
        chartValueAxis([](double v) { return chartAxisLabel(v, QStringLiteral(" W")); });
    return model;
}

std::optional<ChartModel> temperatureChartModel(const std::vector<core::BatterySample>& samples,
                                                double threshold, double gapSeconds) {
    if (samples.size() < 2) return std::nullopt;
    auto points = historyPoints(samples, gapSeconds, [](const auto& s) { return s.temperatureC; });
    std::vector<double> temperatures;
    // The copied values include the NaN of breaks and of unknown readings, so
    // temperatureChartDomain receives those too.
    for (const auto& point : points) temperatures.push_back(point.y);
    const auto domain = temperatureChartDomain(temperatures, threshold);
    // Without a usable domain the chart falls back to its empty state even though there are two or
    // more samples.
    if (!domain) return std::nullopt;
    const design::Color warning = design::Tone(design::Tone::warning).solid();
    ChartModel model;
    model.title = QStringLiteral("Temperature");
    model.x = timeRange(samples);
    model.y = *domain;
    // A threshold that is NaN or infinite has no place on the scale, so the rule is left out and
    // the temperature line is drawn alone.
    if (std::isfinite(threshold)) {
        RuleMark rule;
        rule.value = threshold;
        rule.color = warning;
        rule.opacity = 0.6;
        model.rules.push_back(std::move(rule));
    }
    LineSeries line;
    line.name = QStringLiteral("°C");
    // The points can be moved now because their values were copied for the domain above and
    // nothing reads them again.
    line.points = std::move(points);
    line.color = warning;
    model.series.push_back(std::move(line));
    model.valueAxis =
        chartValueAxis([](double v) { return chartAxisLabel(v, QStringLiteral("°")); });
    return model;
}

std::optional<ChartModel> healthTrendChartModel(const std::vector<core::DailyHealth>& points) {
    if (points.size() < 2) return std::nullopt;
    LineSeries battery;
    battery.name = QStringLiteral("Battery");
    battery.color = design::Palette::accent();
    battery.pointArea = 18.0;
    // A day without macOS's figure is left out, so its dashed line runs straight across it.
    LineSeries macOS;
    macOS.name = QStringLiteral("macOS");
    macOS.color = design::Palette::textMuted();
    macOS.width = 1.5;
    macOS.dash = std::pair<qreal, qreal>{4, 3};
    macOS.smoothed = false;
    // Gathers the values of both lines, so that the domain worked out from it takes in macOS's
    // figures as well as the battery's own.
    std::vector<double> plotted;
    for (const auto& day : points) {
        const double x = unixSeconds(day.day);
        battery.points.push_back({x, day.healthPercent});
        plotted.push_back(day.healthPercent);
        if (day.macOSHealthPercent) {
            const auto value = static_cast<double>(*day.macOSHealthPercent);
            macOS.points.push_back({x, value});
            plotted.push_back(value);
        }
    }
    ChartModel model;
    model.title = QStringLiteral("Health over time");
    // The range comes from the list of days, not from either line, so it keeps its full width when
    // macOS gave no figure for the first or last day.
    model.x = {unixSeconds(points.front().day), unixSeconds(points.back().day)};
    model.y = healthTrendDomain(plotted);
    model.series.push_back(std::move(battery));
    // Added even when no day had a figure; the series then has a name and a style but no points.
    model.series.push_back(std::move(macOS));
    model.valueAxis = ValueAxis{};
    model.legend = true;
    return model;
}

// The two pages come in without a parent; adding them to the stack makes this widget their parent,
// which then deletes them. A new chart starts on its empty page until present receives a model.
HistoryChart::HistoryChart(EmptyChart* empty, QWidget* parent)
    : QWidget(parent), stack_(new QStackedLayout(this)), empty_(empty), view_(new ChartView) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    stack_->setContentsMargins(0, 0, 0, 0);
    empty_->setObjectName(QStringLiteral("emptyState"));
    stack_->addWidget(empty_);
    stack_->addWidget(view_);
    stack_->setCurrentWidget(empty_);
}

// Asks the stack which page is current, so there is no separate flag to keep in step with present.
bool HistoryChart::showsPlot() const {
    return stack_->currentWidget() == view_;
}

void HistoryChart::present(std::optional<ChartModel> model) {
    if (model) {
        // The model is set before the page is switched, so the plot does not come up with the
        // previous data. When no model arrives, the view keeps its last one behind the empty page.
        view_->setModel(std::move(*model));
        stack_->setCurrentWidget(view_);
    } else {
        stack_->setCurrentWidget(empty_);
    }
}

// The empty state is created before the base class exists and so has no parent yet; HistoryChart's
// constructor takes it over. The other charts below do the same.
BatteryLevelChart::BatteryLevelChart(QWidget* parent)
    : HistoryChart(new EmptyChart(QStringLiteral("Collecting data"),
                                  QStringLiteral("A reading is saved every 30 seconds. The chart "
                                                 "fills in as Tidewarden runs."),
                                  "chart.xyaxis.line"),
                   parent) {}

void BatteryLevelChart::setData(const std::vector<core::BatterySample>& samples, int limit,
                                double gapSeconds) {
    present(batteryLevelChartModel(samples, limit, gapSeconds));
}

PowerChart::PowerChart(QWidget* parent)
    : HistoryChart(new EmptyChart(QStringLiteral("No readings yet"),
                                  QStringLiteral("Power use appears after a minute."), "bolt"),
                   parent) {}

void PowerChart::setSamples(const std::vector<core::BatterySample>& samples, double gapSeconds) {
    present(powerChartModel(samples, gapSeconds));
}

TemperatureChart::TemperatureChart(QWidget* parent)
    : HistoryChart(new EmptyChart(QStringLiteral("No readings yet"),
                                  QStringLiteral("Temperature appears after a minute."),
                                  "thermometer.medium"),
                   parent) {}

void TemperatureChart::setData(const std::vector<core::BatterySample>& samples, double threshold,
                               double gapSeconds) {
    present(temperatureChartModel(samples, threshold, gapSeconds));
}

HealthTrendChart::HealthTrendChart(QWidget* parent)
    : HistoryChart(new EmptyChart(QStringLiteral("Building your health history"),
                                  QStringLiteral("A point is added each day Tidewarden runs."),
                                  "heart.text.square"),
                   parent) {}

void HealthTrendChart::setPoints(const std::vector<core::DailyHealth>& points) {
    present(healthTrendChartModel(points));
}

}  // namespace tw::dashboard
