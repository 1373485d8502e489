// One animated frame of the full power-flow picture with all three ribbon bands (two fading in,
// one fading out), 760 × 136 points drawn at two device pixels per point: the clock's advance,
// the band plan and the paint of ribbons and nodes. At 60 frames a second a frame has 16.7 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>

#include "../../../OffscreenApp.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace {

using namespace tw;
using namespace tw::dashboard;

void BM_PowerFlowAnimatedFrame(benchmark::State& state) {
    bench::ensureOffscreenApp();
    platform::qt::FixedReduceMotion motion(false);
    double now = 0;
    PowerFlowView view(false, motion, [&now] { return now; });
    view.resize(760, 136);
    view.setActive(true);
    QImage image(QSize(760, 136) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    auto frame = [&] {
        image.fill(design::Palette::background().light());
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    };

    // A second on battery, so the reveal is over, then plugged in: the battery → Mac band fades
    // out while charger → Mac and charger → battery fade in.
    view.setReading({{0, 11.8, -11.8}, false, false, 52});
    for (; now < 1.2; now += 1 / 60.0) frame();
    view.setReading({{61.3, 14.2, 45.6}, true, false, 52});
    now += 1 / 60.0;
    frame();
    if (view.clock().bands().size() != 3) {
        state.SkipWithError("the picture does not hold three bands");
        return;
    }
    for (auto _ : state) {
        // Tiny steps keep the fading band on screen for every measured frame.
        now += 1e-5;
        frame();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["bands"] = double(view.clock().bands().size());
}
BENCHMARK(BM_PowerFlowAnimatedFrame)->Unit(benchmark::kMillisecond);

// The same picture still (two ribbons, no clock), for the share of the animation in a frame.
void BM_PowerFlowStillFrame(benchmark::State& state) {
    bench::ensureOffscreenApp();
    platform::qt::FixedReduceMotion motion(false);
    PowerFlowView view(false, motion, [] { return 0.0; });
    view.resize(760, 136);
    view.setReading({{61.3, 14.2, 45.6}, true, false, 52});
    QImage image(QSize(760, 136) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        image.fill(design::Palette::background().light());
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PowerFlowStillFrame)->Unit(benchmark::kMillisecond);

}  // namespace
