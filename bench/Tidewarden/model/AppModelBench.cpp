// One battery reading handed to the model, as every engine tick does: the live monitor, the
// advice, the history sample (each reading 30 s after the last, so each is written) and the
// keep-awake rules.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/QuietWorld.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ManualRunner.hpp"

namespace {

using namespace tw;
namespace async = platform::async;
namespace desktop = platform::desktop;
namespace fs = std::filesystem;

void BM_HandleSnapshotWithHistoryInsert(benchmark::State& state) {
    platform::log::setConsoleEnabled(false);
    // The process id in the name keeps benchmark programs that run at the same time out of each
    // other's database.
    const fs::path dir =
        fs::temp_directory_path() / ("tw-bench-model-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The model and its history store go out of use at the end of this scope, before the
        // folder under them is deleted.
        async::ManualExecutor executor;
        async::ManualRunner background;
        platform::defaults::InMemoryUserDefaults defaults;
        model::QuietWorld world;
        auto deps = world.dependencies(executor, background, defaults);
        // Replaces the world's own history with a store on disk, so the measured time includes
        // real SQLite writes.
        deps.openHistory = [&](smc::MacChip chip) {
            return std::make_shared<core::HistoryStore>(dir / "history.sqlite", chip);
        };
        model::AppModel model(std::move(deps));

        core::BatterySnapshot snapshot;
        snapshot.percent = 80;
        snapshot.isPluggedIn = true;
        snapshot.temperatureC = 31;
        snapshot.designCapacity = 5000;
        snapshot.maxCapacity = 4500;
        snapshot.timestamp = executor.now();
        for (auto _ : state) {
            // Only the reading's timestamp moves, not the executor's clock: after three rounds the
            // reading is 90 s ahead of where it began.
            snapshot.timestamp = addSeconds(snapshot.timestamp, 30);
            model.handleSnapshot(snapshot);
        }
        // Shows how many readings really became rows, to be compared with the number of
        // iterations. It is read here because the model must still exist.
        state.counters["rows"] = static_cast<double>(model.history()->count());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_HandleSnapshotWithHistoryInsert)->Unit(benchmark::kMicrosecond);

}  // namespace
