// The cost of one redraw of the menu-bar item after a model change: the texts from a snapshot,
// the picture at two device pixels per point, the tooltip, and the icon the tray is given.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstdlib>

#include "../../OffscreenApp.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/statusitem/StatusItemHost.hpp"
#include "Tidewarden/ui/statusitem/StatusItemTexts.hpp"

namespace {

using namespace tw;

// A plugged-in battery part-way through a charge, with fixed readings so that every run draws the
// same content. The values agree with one another: 71.6 raw rounds to the 72 shown, and the
// positive current goes with a time to full rather than to empty.
core::BatterySnapshot snapshot() {
    core::BatterySnapshot s;
    s.percent = 72;
    s.rawPercent = 71.6;
    s.isPluggedIn = true;
    s.temperatureC = 31.2;
    s.voltageV = 12.6;
    s.amperageA = 1.1;
    s.designCapacity = 5000;
    s.maxCapacity = 4610;
    s.timeToFullMinutes = 48;
    s.systemPowerW = 11.5;
    return s;
}

void BM_StatusRefresh(benchmark::State& state, model::MenuBarStyle style) {
    bench::ensureOffscreenApp();
    // Built once before the loop, so making the inputs is not timed.
    const auto snap = std::optional<core::BatterySnapshot>(snapshot());
    const std::vector<model::MenuBarExtra> extras = {model::MenuBarExtra::temperature,
                                                     model::MenuBarExtra::timeRemaining};
    const auto status = std::optional<core::ChargeStatus>(core::ChargeStatus::charging(80));
    for (auto _ : state) {
        // A fresh look each pass keeps anything held in the object from carrying over to the next.
        // All its fields are set before the picture and icon are drawn from it, and the tooltip
        // reuses its percent.
        statusitem::StatusItemLook look;
        look.percent = statusitem::displayedPercent(snap, core::ChargeSettings{});
        look.status = status;
        look.limit = 80;
        look.style = style;
        look.extras = statusitem::menuBarExtrasTexts(snap, extras, model::HealthSource::macOS);
        auto picture = look.picture(2);
        auto tip = statusitem::statusTooltip(status, look.percent, std::nullopt);
        auto icon = statusitem::hostedIcon(look, QSize(22, 22), 2, Qt::white);
        // Nothing else reads the three results, so without these the compiler could drop the work
        // that made them.
        benchmark::DoNotOptimize(picture);
        benchmark::DoNotOptimize(tip);
        benchmark::DoNotOptimize(icon);
    }
}
// The captured name becomes the suffix, as in BM_StatusRefresh/batteryPercent, giving each style
// its own figure.
BENCHMARK_CAPTURE(BM_StatusRefresh, batteryPercent, model::MenuBarStyle::batteryPercent)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StatusRefresh, ring, model::MenuBarStyle::ring)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StatusRefresh, appLogo, model::MenuBarStyle::appLogo)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
