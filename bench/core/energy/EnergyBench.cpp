#include <benchmark/benchmark.h>

#include <chrono>

#include "core/energy/EnergyMonitor.hpp"

namespace {

// One measurement over every process of this machine, as the live monitor takes it each second
// while the dashboard is open. Owners come from the cache after the first pass, as in use.
void BM_EnergyMonitorSample(benchmark::State& state) {
    tw::core::EnergyMonitor monitor;
    auto resolve = [](std::int32_t pid) { return tw::core::resolveEnergyOwner(pid); };
    auto now = std::chrono::system_clock::now();
    monitor.sample(now, resolve);
    std::size_t processes = 0;
    for (auto _ : state) {
        now += std::chrono::seconds(1);
        auto measured = monitor.sample(now, resolve);
        benchmark::DoNotOptimize(measured);
        processes = monitor.previous().size();
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_EnergyMonitorSample)->Unit(benchmark::kMillisecond);

}  // namespace
