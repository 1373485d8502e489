#include <benchmark/benchmark.h>

#include "Tidewarden/model/QuietWorld.hpp"
#include "Tidewarden/model/history/LiveMonitor.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

namespace {

using namespace tw;

// One pass of the live monitor over this machine's processes: the walk of every process's
// counters, owner resolution, averaging, filtering (a signal-0 probe per row), the trend and the
// significance tracker. The background walk runs inline here so the figure is the whole pass.
void BM_LiveMonitorPassOverThisMachine(benchmark::State& state) {
    platform::async::ManualExecutor mainActor;
    platform::async::ManualRunner background;
    model::QuietWindows router;  // nothing on screen: the monitor runs at its hidden cadence
    platform::desktop::WorkspaceEvents workspace;
    auto dependencies =
        model::LiveMonitor::systemDependencies(mainActor, background, router, workspace);
    dependencies.preferences = [] { return model::AppPreferences{}; };
    model::LiveMonitor monitor(std::move(dependencies));
    auto pump = [&] {
        do {
            mainActor.runReady();
        } while (background.runNext());
    };
    monitor.start();
    pump();  // the priming measurement
    for (auto _ : state) {
        mainActor.advance(model::LiveMonitor::hiddenInterval);
        pump();
    }
    state.counters["rows"] = static_cast<double>(monitor.energy.get().size());
}
BENCHMARK(BM_LiveMonitorPassOverThisMachine)->Unit(benchmark::kMillisecond);

}  // namespace
