// Paint costs of the views that repaint every second while the popover or the dashboard is
// shown: the charge bar and an info row with tabular digits, each drawn into an image at two
// device pixels per point, as on a Retina screen.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "../../OffscreenApp.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace {

using namespace tw::design;

void paintLoop(benchmark::State& state, QWidget& widget) {
    setAppearance(&widget, Appearance::light);
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    // One paint first, so fonts and glyphs are loaded outside the measurement.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_PaintChargeBar(benchmark::State& state) {
    tw::bench::ensureOffscreenApp();
    ChargeBar bar(ChargeBar::Fields{61.4, 80, 75, Tone::success, 50, 100, true, 8});
    bar.resize(320, 22);
    paintLoop(state, bar);
}
BENCHMARK(BM_PaintChargeBar)->Unit(benchmark::kMicrosecond);

void BM_PaintInfoRowWithTabularDigits(benchmark::State& state) {
    tw::bench::ensureOffscreenApp();
    InfoRow row(QStringLiteral("Power in"), QStringLiteral("61.25 W"), Tone::success,
                "powerplug.fill");
    row.resize(260, 17);
    paintLoop(state, row);
}
BENCHMARK(BM_PaintInfoRowWithTabularDigits)->Unit(benchmark::kMicrosecond);

}  // namespace
