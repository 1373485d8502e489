// The popover's cost per new reading while it is open (the engine ticks every second then): the
// engine publishes a snapshot, the popover and every section read the model again on the next
// turn of the event loop, and, in the second measure, the panel repaints at two device pixels
// per point.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>

#include "../../LiveSnapshot.hpp"
#include "../../OffscreenApp.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/popover/ModesSection.hpp"
#include "Tidewarden/ui/popover/NoticeStack.hpp"
#include "Tidewarden/ui/popover/PopoverView.hpp"
#include "Tidewarden/ui/popover/PowerModeSection.hpp"
#include "Tidewarden/ui/popover/QuickActionsSection.hpp"
#include "Tidewarden/ui/popover/SleepControlSection.hpp"
#include "Tidewarden/ui/popover/StatsSection.hpp"
#include "platform/apps/AppTerminator.hpp"
#include "platform/apps/RunningApplications.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

namespace {

using namespace tw;
namespace async = tw::platform::async;
using model::PopoverWidget;

// Each read a little different, as a live battery is.
class DriftingReader final : public core::BatteryReading {
  public:
    core::BatterySnapshot read() override { return bench::liveSnapshot(++reads_); }
    std::optional<core::ConnectorCheck> connectorCheck() override { return std::nullopt; }

  private:
    int reads_ = 0;
};

struct World {
    async::ManualExecutor executor;
    async::ManualRunner background;
    platform::defaults::InMemoryUserDefaults defaults;
    model::QuietWorld quiet;
    platform::apps::FakeRunningApplications apps;
    platform::apps::FakeAppTerminator terminator{apps};
    std::unique_ptr<model::AppModel> model;
    std::unique_ptr<popover::PopoverView> view;

    World() {
        platform::log::setConsoleEnabled(false);
        model::AppModel::Dependencies deps = quiet.dependencies(executor, background, defaults);
        deps.makeReader = [](std::shared_ptr<smc::SMCReading>) {
            return std::make_shared<DriftingReader>();
        };
        model = std::make_unique<model::AppModel>(std::move(deps));
        // Every section the popover offers but the picture and the energy list, which are
        // measured with their own views.
        model->preferences.modify([](auto& p) {
            p.popoverWidgets = {PopoverWidget::quickActions, PopoverWidget::modes,
                                PopoverWidget::stats, PopoverWidget::powerMode,
                                PopoverWidget::sleepControl};
        });
        auto& m = *model;
        popover::PopoverView::Places places;
        places.notices = [this, &m] {
            return std::make_unique<popover::NoticeStack>(
                popover::NoticeStack::Dependencies{m, {}, apps, terminator});
        };
        places.sections[PopoverWidget::quickActions] = [&m] {
            return std::make_unique<popover::QuickActionsSection>(m);
        };
        places.sections[PopoverWidget::modes] = [&m] {
            return std::make_unique<popover::ModesSection>(m);
        };
        places.sections[PopoverWidget::stats] = [&m] {
            return std::make_unique<popover::StatsSection>(m);
        };
        places.sections[PopoverWidget::powerMode] = [&m] {
            return std::make_unique<popover::PowerModeSection>(m, true);
        };
        places.sections[PopoverWidget::sleepControl] = [&m] {
            return std::make_unique<popover::SleepControlSection>(m, true);
        };
        view = std::make_unique<popover::PopoverView>(
            popover::PopoverView::Dependencies{m, quiet.router, executor, [] {}},
            std::move(places));
        view->resize(view->sizeHint());
        update();
    }
    ~World() {
        view.reset();
        model.reset();
    }

    bool shows(const core::BatterySnapshot& snapshot) const {
        return view->levelLabel()->text() == QString::number(snapshot.percent) + "%";
    }

    // One reading published and taken in by every view.
    void update() {
        async::spawn(executor, model->engine().tick());
        executor.runReady();
        QCoreApplication::processEvents();
    }
};

void BM_PopoverUpdateAfterSnapshot(benchmark::State& state) {
    bench::ensureOffscreenApp();
    World world;
    for (auto _ : state) world.update();
    // A measure of views that never took the reading in would mean nothing.
    if (!world.shows(*world.model->engine().snapshot().get())) {
        state.SkipWithError("the popover did not show the last reading");
    }
}
BENCHMARK(BM_PopoverUpdateAfterSnapshot)->Unit(benchmark::kMicrosecond);

void BM_PopoverUpdateAndRepaint(benchmark::State& state) {
    bench::ensureOffscreenApp();
    World world;
    QImage image(world.view->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        world.update();
        world.view->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_PopoverUpdateAndRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace
