/*
 * Fills a two-by-two grid of small cards for battery level, power, temperature and energy from one
 * LiveChartsInput. A function per card turns the input into MiniChartCard fields, and setInput
 * passes them on. The power, temperature and energy cards are refreshed on each call. The day card
 * first goes through a BatteryDayChart, which is compared with the last one shown, and is rebuilt
 * only when the two differ; its time range therefore moves only on a rebuild.
 */
#include "Tidewarden/ui/dashboard/charts/LiveChartsGrid.hpp"

#include <QGridLayout>
#include <cmath>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/ShownLevel.hpp"
#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::dashboard {
namespace {

const QString kCollecting = QStringLiteral("Collecting readings…");

QString text(const char* format, double value) {
    return QString::fromStdString(present::formatNumber(format, value));
}

design::Color levelColor() {
    return design::Color(0x17C964, 0x17C964);
}
const design::Color& temperatureColor() {
    return LiveColors::temperature();
}
design::Color dangerColor() {
    return design::Color(0xFF383C, 0xDB3B3E);
}

DateRange domainOf(const LiveChartsInput& input) {
    return liveChartDomain(input.system, input.latestReading, input.now, input.windowSeconds);
}

// Uses the same window as domainOf and the same fallback to now that liveChartDomain applies, so
// the readings and the time axis share one end.
std::vector<core::TimedRing<core::SystemSample>::Point> readingsOf(const LiveChartsInput& input) {
    return input.system.points(input.windowSeconds, input.latestReading.value_or(input.now));
}

}  // namespace

MiniChartCard::Fields powerCardFields(const LiveChartsInput& input) {
    MiniChartCard::Fields f;
    f.title = QStringLiteral("Power");
    f.series = powerSeries(readingsOf(input), powerCurrents(input.snapshot));
    f.domain = domainOf(input);
    // Marks the zero line, because the battery's flow can be negative and its line may then run
    // below it.
    f.rule = 0;
    f.showsLegend = true;
    f.emptyText = kCollecting;
    f.valueColor = design::Palette::textPrimary();
    return f;
}

MiniChartCard::Fields temperatureCardFields(const LiveChartsInput& input) {
    MiniChartCard::Fields f;
    f.title = QStringLiteral("Battery temperature");
    MiniSeries series{QStringLiteral("Battery"), temperatureColor(), {}, std::nullopt};
    std::vector<double> temps;
    for (const auto& reading : readingsOf(input)) {
        const auto& t = reading.value.batteryTemperatureC;
        // Unknown readings are dropped here, so they add neither a point nor a break, and the
        // scale is worked out from exactly the values that are plotted.
        if (!t || !std::isfinite(*t)) continue;
        temps.push_back(*t);
        series.points.push_back({reading.time, *t});
    }
    f.series.push_back(std::move(series));
    f.domain = domainOf(input);
    f.yDomain = temperatureYDomain(temps);
    // With heat protection off, the card gets no rule, whatever temperature is set.
    if (input.settings.heatProtectionEnabled) f.rule = input.settings.maxTemperatureC;
    // An unknown temperature shows no value rather than "nan °C".
    if (input.snapshot && std::isfinite(input.snapshot->temperatureC)) {
        f.value = text("%.1f °C", input.snapshot->temperatureC);
    }
    f.valueColor = heatAlert(input.snapshot, input.status, input.settings) ? dangerColor()
                                                                           : temperatureColor();
    f.emptyText = kCollecting;
    return f;
}

MiniChartCard::Fields energyCardFields(const LiveChartsInput& input) {
    MiniChartCard::Fields f;
    f.title = QStringLiteral("Energy by app");
    const auto trend =
        input.energyTrend.points(input.windowSeconds, input.latestReading.value_or(input.now));
    // Colour slots given by the input take precedence; without them the colours are derived from
    // the rows visible now. energyLines draws no line for a row that has no colour in this map.
    const auto colors = input.energyColorSlots ? appColorMap(*input.energyColorSlots)
                                               : appColorMap(input.visibleEnergy);
    auto lines = energyLines(input.visibleEnergy, colors, trend);
    f.series = std::move(lines.series);
    f.domain = domainOf(input);
    f.showsLegend = false;
    // A total in percent of a processor is not shown as the card's value, since the text is in
    // watts; a total of 0 leaves the value empty too.
    if (lines.watts && lines.total > 0) f.value = text("%.1f W", lines.total);
    f.valueColor = design::Palette::textPrimary();
    // The message about no app needs both an empty result and energy data that is ready. Before
    // that, an empty result may just mean that readings are still coming in.
    f.emptyText = f.series.empty() && input.energyReady
                      ? QStringLiteral("No app is using noticeable power")
                      : kCollecting;
    return f;
}

// Collects what the day card depends on apart from the current time, so that setInput can compare
// it. The samples are copied on each call, even when the comparison then finds nothing new.
BatteryDayChart batteryDayChart(const LiveChartsInput& input) {
    BatteryDayChart chart;
    chart.samples = input.samples;
    chart.gapSeconds = input.historyGapSeconds;
    chart.limit = present::shownLimit(input.settings);
    if (const auto level = present::shownLevel(input.snapshot, input.settings)) {
        chart.percent = level->whole;
    }
    return chart;
}

MiniChartCard::Fields batteryDayCardFields(const BatteryDayChart& chart, Date now) {
    MiniChartCard::Fields f;
    f.title = QStringLiteral("Battery · 24 h");
    MiniSeries level{QStringLiteral("Level"), levelColor(), {}, std::nullopt};
    const auto points = historyPoints(chart.samples, chart.gapSeconds, [](const auto& sample) {
        return static_cast<double>(sample.percent);
    });
    level.points.reserve(points.size());
    std::size_t next = 0;  // the samples keep their own times; a break has one of its own
    for (const auto& point : points) {
        // The index moves on only for points with a value, which keeps it level with the samples.
        // For two samples with a break between them, the points use sample 0, the midpoint time
        // and sample 1. This relies on NaN coming from breaks alone, as the level is a plain
        // percentage.
        const Date time =
            std::isnan(point.y) ? dateFromUnixSeconds(point.x) : chart.samples[next++].timestamp;
        level.points.push_back({time, point.y});
    }
    f.series.push_back(std::move(level));
    f.domain = batteryDayDomain(chart.samples, now);
    f.yDomain = ValueRange{0, 100};
    f.area = true;
    // A limit of 100 would lie on the top edge of the scale, so it gets no rule.
    if (chart.limit < 100) f.rule = chart.limit;
    f.emptyText = kCollecting;
    if (chart.percent) {
        f.value = QString::fromStdString(present::formatNumber("%d%%", *chart.percent));
    }
    f.valueColor = levelColor();
    return f;
}

// The cards are created without a parent; adding them to the grid layout makes this widget their
// parent and owner.
LiveChartsGrid::LiveChartsGrid(QWidget* parent)
    : QWidget(parent),
      day_(new MiniChartCard),
      power_(new MiniChartCard),
      temperature_(new MiniChartCard),
      energy_(new MiniChartCard) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    day_->setObjectName(QStringLiteral("dayCard"));
    power_->setObjectName(QStringLiteral("powerCard"));
    temperature_->setObjectName(QStringLiteral("temperatureCard"));
    energy_->setObjectName(QStringLiteral("energyCard"));
    grid->addWidget(day_, 0, 0);
    grid->addWidget(power_, 0, 1);
    grid->addWidget(temperature_, 1, 0);
    grid->addWidget(energy_, 1, 1);
    setMinimumHeight(340);
}

void LiveChartsGrid::setInput(const LiveChartsInput& input) {
    power_->setFields(powerCardFields(input));
    temperature_->setFields(temperatureCardFields(input));
    energy_->setFields(energyCardFields(input));
    BatteryDayChart day = batteryDayChart(input);
    // The first call has no earlier day to compare with and so always builds the card. Later calls
    // build it when the samples, limit, level or gap differ by BatteryDayChart's own comparison; a
    // change of input.now alone does not count.
    if (!lastDay_ || !(*lastDay_ == day)) {
        day_->setFields(batteryDayCardFields(day, input.now));
        // The move comes after the fields are built, since they are made from the same object.
        // Storing it makes it the reference for the next call.
        lastDay_ = std::move(day);
        ++dayRebuilds_;
    }
}

}  // namespace tw::dashboard
