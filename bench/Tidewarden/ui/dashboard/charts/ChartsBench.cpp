// One redraw of the overview's live charts grid (the cards' models from a publication, then the
// paint) with 900 readings per live series and a day of 360 history samples, and one paint of
// each history chart at 360 points, drawn at two device pixels per point.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cmath>
#include <cstdlib>

#include "../../../OffscreenApp.hpp"
#include "Tidewarden/ui/dashboard/charts/HistoryCharts.hpp"
#include "Tidewarden/ui/dashboard/charts/LiveChartsGrid.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace {

using namespace tw;
using namespace tw::dashboard;

const Date kNow = dateFromUnixSeconds(1'773'481'260);

std::vector<core::BatterySample> history(int count, double spanSeconds) {
    std::vector<core::BatterySample> out;
    for (int i = 0; i < count; ++i) {
        core::BatterySample s;
        s.timestamp = addSeconds(kNow, -spanSeconds + spanSeconds * i / count);
        s.percent = 50 + static_cast<int>(30 * std::sin(i / 20.0));
        s.systemPowerW = 12 + 6 * std::sin(i / 7.0);
        s.temperatureC = 31 + 2 * std::sin(i / 11.0);
        out.push_back(s);
    }
    return out;
}

LiveChartsInput fullInput() {
    LiveChartsInput input;
    input.now = kNow;
    input.windowSeconds = 900;
    input.system = core::TimedRing<core::SystemSample>(900);
    input.energyTrend = core::TimedRing<std::map<std::string, double>>(900);
    for (int app = 0; app < 5; ++app) {
        core::AppEnergyUsage row;
        row.id = "app" + std::to_string(app);
        row.name = "App " + std::to_string(app);
        row.watts = 5.0 - app;
        input.visibleEnergy.push_back(row);
    }
    for (int i = 899; i >= 0; --i) {
        const Date at = addSeconds(kNow, -i);
        input.system.append({at, 31 + std::sin(i / 50.0), 12 + 3 * std::sin(i / 9.0), 30.0,
                             18 - 3 * std::sin(i / 9.0)},
                            at);
        std::map<std::string, double> watts;
        for (int app = 0; app < 5; ++app)
            watts["app" + std::to_string(app)] = 5 - app + std::sin(i);
        input.energyTrend.append(watts, at);
    }
    input.latestReading = kNow;
    input.energyReady = true;
    input.samples = history(360, 86400);
    core::BatterySnapshot snapshot;
    snapshot.temperatureC = 31;
    input.snapshot = snapshot;
    return input;
}

void render(QWidget& widget, QImage& image) {
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(image.constBits());
}

void BM_LiveChartsGridRedraw(benchmark::State& state) {
    bench::ensureOffscreenApp();
    LiveChartsGrid grid;
    grid.resize(640, 340);
    design::setAppearance(&grid, design::Appearance::light);
    auto input = fullInput();
    QImage image(grid.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    grid.setInput(input);
    render(grid, image);
    for (auto _ : state) {
        // A publication a second later: the live cards are rebuilt, the day card is not.
        input.now = addSeconds(input.now, 1);
        grid.setInput(input);
        render(grid, image);
    }
}
BENCHMARK(BM_LiveChartsGridRedraw)->Unit(benchmark::kMillisecond);

void BM_HistoryChartsRedraw(benchmark::State& state) {
    bench::ensureOffscreenApp();
    const auto samples = history(360, 7 * 86400);
    BatteryLevelChart level;
    PowerChart power;
    TemperatureChart temperature;
    level.resize(700, 210);
    power.resize(340, 170);
    temperature.resize(340, 170);
    QImage wide(level.size() * 2, QImage::Format_ARGB32_Premultiplied);
    QImage narrow(power.size() * 2, QImage::Format_ARGB32_Premultiplied);
    wide.setDevicePixelRatio(2.0);
    narrow.setDevicePixelRatio(2.0);
    for (auto _ : state) {
        level.setData(samples, 80);
        power.setSamples(samples);
        temperature.setData(samples, 35);
        render(level, wide);
        render(power, narrow);
        render(temperature, narrow);
    }
}
BENCHMARK(BM_HistoryChartsRedraw)->Unit(benchmark::kMillisecond);

// One small chart's line of 900 readings on a 290 pt plot. Arguments: smoothed, round caps,
// clipped.
void BM_OneLine(benchmark::State& state) {
    bench::ensureOffscreenApp();
    ChartModel model;
    model.x = {0, 900};
    model.clipped = state.range(2) != 0;
    model.timeAxis = false;
    LineSeries line;
    line.smoothed = state.range(0) != 0;
    line.width = 1.6;
    line.roundCaps = state.range(1) != 0;
    for (int i = 0; i < 900; ++i)
        line.points.push_back({double(i), 12 + 3 * std::sin(i / 9.0) + std::sin(i)});
    model.series.push_back(line);
    ChartView view;
    view.resize(290, 120);
    view.setModel(model);
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) render(view, image);
}
BENCHMARK(BM_OneLine)
    ->Args({1, 0, 1})
    ->Args({0, 0, 1})
    ->Args({1, 1, 1})
    ->Args({1, 0, 0})
    ->Unit(benchmark::kMillisecond);

// The two parts of a grid redraw on their own: the cards' models from a publication, and the
// plate of one card without a plot (its shadow is most of a card's cost).
void BM_GridModelOnly(benchmark::State& state) {
    bench::ensureOffscreenApp();
    LiveChartsGrid grid;
    grid.resize(640, 340);
    auto input = fullInput();
    for (auto _ : state) {
        input.now = addSeconds(input.now, 1);
        grid.setInput(input);
    }
}
BENCHMARK(BM_GridModelOnly)->Unit(benchmark::kMillisecond);
void BM_EmptyCardPaint(benchmark::State& state) {
    bench::ensureOffscreenApp();
    MiniChartCard card;
    card.resize(315, 165);
    QImage image(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    for (auto _ : state) render(card, image);
}
BENCHMARK(BM_EmptyCardPaint)->Unit(benchmark::kMillisecond);

// The day's level chart repainted as the application repaints it: with nothing changed (an
// expose, a card above it repainting), and with a new line on the same axes (a new sample
// within the same hour). Beside them the bare floor: the same line alone on the same image.
ChartModel levelModel(double shift) {
    ChartModel model;
    model.x = {0, 86400};
    model.y = ValueRange{0, 100};
    model.valueAxis = chartAxisMarks(
        {0, 25, 50, 75, 100}, [](double v) { return QString::number(v) + QStringLiteral(" %"); });
    RuleMark limit;
    limit.value = 80;
    limit.annotation = QStringLiteral("Limit 80 %");
    model.rules.push_back(limit);
    LineSeries line;
    line.area = AreaStyle{0.22, 0.02};
    for (int i = 0; i < 360; ++i)
        line.points.push_back({i * 240.0, 50 + 30 * std::sin(i / 20.0 + shift)});
    model.series.push_back(line);
    return model;
}

void BM_ChartRepaint(benchmark::State& state) {
    bench::ensureOffscreenApp();
    const int mode = static_cast<int>(state.range(0));  // 0 unchanged, 1 new line, 2 bare line
    ChartView view;
    view.resize(700, 210);
    design::setAppearance(&view, design::Appearance::light);
    view.setModel(levelModel(0));
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    render(view, image);
    ChartView lineOnly;
    lineOnly.resize(view.size());
    ChartModel bare = levelModel(0);
    bare.valueAxis.reset();
    bare.rules.clear();
    bare.timeAxis = false;
    lineOnly.setModel(bare);
    double shift = 0;
    for (auto _ : state) {
        if (mode == 1) {
            shift += 0.01;
            view.setModel(levelModel(shift));
        }
        render(mode == 2 ? lineOnly : view, image);
    }
}
BENCHMARK(BM_ChartRepaint)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
