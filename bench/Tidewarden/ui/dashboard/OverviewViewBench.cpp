// The overview's cost per live update: a new reading reaches every row (strip, charge card,
// info cards, calibration card, charts) and the page repaints at 1180 x 740 pt, two device
// pixels per point. While the dashboard is on screen this happens every second.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QThread>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "../../LiveSnapshot.hpp"
#include "../../OffscreenApp.hpp"
#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/OverviewView.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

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

// A battery held at its limit whose figures change with every second of the Mac's clock, as a
// live one's do.
class WaveringBattery final : public core::BatteryReading {
  public:
    explicit WaveringBattery(const platform::async::ManualExecutor& clock) : clock_(clock) {}
    core::BatterySnapshot read() override {
        core::BatterySnapshot s = bench::liveSnapshot(static_cast<int>(clock_.elapsed()));
        s.percent = 80;
        s.rawPercent = 80.3;
        s.isCharging = false;
        s.timestamp = clock_.now();
        return s;
    }
    std::optional<core::ConnectorCheck> connectorCheck() override { return std::nullopt; }

  private:
    const platform::async::ManualExecutor& clock_;
};

// The dashboard window is open and looked at.
class DashboardWindow final : public model::WindowRouter {
  public:
    bool popoverVisible() const override { return false; }
    void setPopoverVisible(bool) override {}
    bool isWindowOpen(std::string_view id) const override { return id == model::kDashboardWindow; }
    bool isWindowVisible(std::string_view id) const override { return isWindowOpen(id); }
    bool keepsDockIcon() const override { return false; }
    void setKeepsDockIcon(bool) override {}
    void updateActivationPolicy() override {}
    void presentDashboard(std::optional<model::DashboardSection>) override {}
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The overview on screen over a running model whose Mac runs the argument's times faster than this
// machine (1, 60, 600), for five seconds of this machine's time an iteration: the engine ticks, the
// live monitor measures, and the page follows them as the application's page does. Per second of
// this machine's time: the process's CPU time (utime + stime) and the widgets painted. One process
// doing the same work every run, without a display or other programs, so the figures hold on a
// loaded machine where the system benchmark's do not.
void BM_OverviewOnScreenAtMacSpeed(benchmark::State& state) {
    const auto speed = static_cast<double>(state.range(0));
    bench::ensureOffscreenApp();
    platform::log::setConsoleEnabled(false);
    platform::async::ManualExecutor executor;
    platform::async::ManualRunner background;
    platform::defaults::InMemoryUserDefaults defaults;
    model::QuietWorld world;
    DashboardWindow windows;
    model::AppModel::Dependencies deps{
        executor,         background,          defaults,        world.helper,     world.assertions,
        world.audio,      world.notifications, world.workspace, world.loginItem,  world.trash,
        world.screenLock, world.host,          windows,         world.navigation, world.updater,
    };
    auto battery = std::make_shared<WaveringBattery>(executor);
    deps.makeReader = [battery](std::shared_ptr<smc::SMCReading>) { return battery; };
    deps.calendar = [] { return core::Calendar::utc(); };
    QElapsedTimer host;
    host.start();
    deps.hostSeconds = [&host] { return static_cast<double>(host.nsecsElapsed()) * 1e-9; };
    deps.measureEnergy = [](Date) -> std::optional<core::EnergyMonitor::Measurement> {
        std::vector<core::AppEnergyUsage> rows;
        for (int i = 0; i < 4; ++i) {
            core::AppEnergyUsage u;
            u.id = "app" + std::to_string(i);
            u.pid = 1000 + i;
            u.name = "App " + std::to_string(i);
            u.watts = 4.0 / (i + 1);
            u.cpuPercent = 10.0 / (i + 1);
            u.isApp = true;
            rows.push_back(u);
        }
        return core::EnergyMonitor::Measurement{std::move(rows), 1};
    };
    deps.isAlive = [](std::int32_t) { return true; };
    model::AppModel model(std::move(deps));
    world.navigation.dashboardSection.set(model::DashboardSection::overview);
    world.navigation.dashboardOnScreen.set(true);
    model.start();

    std::unique_ptr<dashboard::OverviewView> view(
        dashboard::makeOverviewView(model, world.navigation, dashboard::DashboardHosts{}));
    design::setAppearance(view.get(), design::Appearance::light);
    view->resize(960, 706);
    view->show();

    // Keeps the Mac's clock at `speed` times this machine's, running what falls due.
    auto follow = [&] {
        const double target = static_cast<double>(host.nsecsElapsed()) * 1e-9 * speed;
        do {
            executor.runReady();
        } while (background.runNext());
        while (auto next = executor.secondsToNextTimer()) {
            if (executor.elapsed() + *next > target) break;
            executor.advance(*next);
            do {
                executor.runReady();
            } while (background.runNext());
        }
        if (target > executor.elapsed()) executor.advance(target - executor.elapsed());
        QCoreApplication::processEvents();
    };
    auto runFor = [&](double seconds) {
        const double end = static_cast<double>(host.nsecsElapsed()) * 1e-9 + seconds;
        while (static_cast<double>(host.nsecsElapsed()) * 1e-9 < end) {
            follow();
            QThread::msleep(20);
        }
    };
    runFor(5);  // the charts fill, the first measurements land

    PaintCounter counter;
    qApp->installEventFilter(&counter);
    double cpu = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double cpuBefore = processCpuSeconds();
        const double before = static_cast<double>(host.nsecsElapsed()) * 1e-9;
        runFor(5);
        cpu += processCpuSeconds() - cpuBefore;
        seconds += static_cast<double>(host.nsecsElapsed()) * 1e-9 - before;
    }
    qApp->removeEventFilter(&counter);
    state.counters["cpu_ms_per_s"] = cpu * 1000 / seconds;
    state.counters["paints_per_s"] = static_cast<double>(counter.paints) / seconds;
    state.counters["kpx_per_s"] = counter.area / seconds / 1000;
}
BENCHMARK(BM_OverviewOnScreenAtMacSpeed)
    ->Arg(1)
    ->Arg(60)
    ->Arg(600)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);

}  // namespace
