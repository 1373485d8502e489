// The overview's cost per live update: a new reading reaches every row (strip, charge card,
// info cards, calibration card, charts) and the page repaints at 1180 x 740 pt, two device
// pixels per point. While the dashboard is on screen this happens every second.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <cmath>
#include <cstdlib>

#include "../../LiveSnapshot.hpp"
#include "../../OffscreenApp.hpp"
#include "Tidewarden/ui/dashboard/OverviewView.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace {

using namespace tw;

dashboard::OverviewInput reading(Date now, int second) {
    dashboard::OverviewInput input;
    core::BatterySnapshot s = bench::liveSnapshot(second);
    s.timestamp = now;
    s.condition = "Normal";
    input.snapshot = s;
    core::ChargeDecision decision;
    decision.status = core::ChargeStatus::charging(80);
    input.decision = decision;
    input.healthText = "91.8%";
    input.now = now;
    return input;
}

void BM_OverviewUpdateAfterReading(benchmark::State& state) {
    bench::ensureOffscreenApp();
    platform::defaults::InMemoryUserDefaults defaults;
    dashboard::OverviewView view(defaults, {}, {});
    design::setAppearance(&view, design::Appearance::light);
    view.resize(960, 706);  // the overview's part of a 1180 x 740 window
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    QCoreApplication::processEvents();

    const Date start = dateFromUnixSeconds(1'773'481'260);
    dashboard::LiveChartsInput live;
    live.system = core::TimedRing<core::SystemSample>(900);
    for (int i = 0; i < 300; ++i) {
        core::SystemSample sample;
        sample.timestamp = addSeconds(start, i - 300.0);
        sample.systemPowerW = 9 + 2 * std::sin(i * 0.1);
        sample.batteryTemperatureC = 31;
        live.system.append(sample, sample.timestamp);
    }
    QImage image(view.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    int second = 0;
    for (auto _ : state) {
        const Date now = addSeconds(start, second);
        const auto input = reading(now, second);
        core::SystemSample sample;
        sample.timestamp = now;
        sample.systemPowerW = input.snapshot->systemPowerW;
        live.system.append(sample, now);
        live.now = now;
        live.latestReading = now;
        live.snapshot = input.snapshot;
        view.setInput(input);
        view.setLiveCharts(live);
        QCoreApplication::sendPostedEvents();
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
        ++second;
    }
}
BENCHMARK(BM_OverviewUpdateAfterReading)->Unit(benchmark::kMillisecond);

// Counts the widgets painted and the area they paint, to see what one update touches.
class PaintCounter final : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
                area += double(r.width()) * r.height();
        }
        return false;
    }
    long paints = 0;
    double area = 0;
};

// The same update as the window shows it: the new reading goes in and the window repaints only
// what changed, through its backing store, as the event loop does every second.
void BM_OverviewRepaintAfterReading(benchmark::State& state) {
    bench::ensureOffscreenApp();
    platform::defaults::InMemoryUserDefaults defaults;
    dashboard::OverviewView view(defaults, {}, {});
    design::setAppearance(&view, design::Appearance::light);
    view.resize(960, 706);
    view.show();
    QCoreApplication::processEvents();

    const Date start = dateFromUnixSeconds(1'773'481'260);
    dashboard::LiveChartsInput live;
    live.system = core::TimedRing<core::SystemSample>(900);
    int second = 0;
    auto update = [&] {
        const Date now = addSeconds(start, second);
        const auto input = reading(now, second);
        core::SystemSample sample;
        sample.timestamp = now;
        sample.systemPowerW = input.snapshot->systemPowerW;
        sample.batteryTemperatureC = input.snapshot->temperatureC;
        live.system.append(sample, now);
        live.now = now;
        live.latestReading = now;
        live.snapshot = input.snapshot;
        view.setInput(input);
        view.setLiveCharts(live);
        QCoreApplication::processEvents();
        ++second;
    };
    for (int i = 0; i < 300; ++i) update();
    PaintCounter counter;
    qApp->installEventFilter(&counter);
    for (auto _ : state) update();
    qApp->removeEventFilter(&counter);
    const auto n = static_cast<double>(state.iterations());
    state.counters["widgets"] = static_cast<double>(counter.paints) / n;
    state.counters["kpx"] = counter.area / n / 1000;
}
BENCHMARK(BM_OverviewRepaintAfterReading)->Unit(benchmark::kMillisecond);

}  // namespace
