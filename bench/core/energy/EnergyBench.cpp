#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../../SleepingProcesses.hpp"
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

// The floor of one measurement: the process list read once and every process's stat file read
// once, nothing parsed.
std::size_t bareStatReads() {
    std::size_t bytes = 0;
    DIR* dir = ::opendir("/proc");
    if (!dir) std::abort();
    char path[300];
    char text[1024];
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t n = ::read(fd, text, sizeof text);
        if (n > 0) bytes += std::size_t(n);
        ::close(fd);
    }
    ::closedir(dir);
    return bytes;
}

// One measurement over every process of this machine plus 2,000 sleeping children, next to the
// bare reads of the same stat files in the same run (alternating, so load weighs on both alike).
void BM_EnergySampleAgainstBareStatReads(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    tw::bench::SleepingProcesses children(2000);
    tw::core::EnergyMonitor monitor;
    auto resolve = [](std::int32_t pid) { return tw::core::resolveEnergyOwner(pid); };
    auto now = std::chrono::system_clock::now();
    monitor.sample(now, resolve);
    monitor.sample(now += std::chrono::seconds(1), resolve);
    std::vector<double> sampled, bare;
    auto millis = [](Clock::time_point from) {
        return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
    };
    for (auto _ : state) {
        for (int i = 0; i < 200; ++i) {
            now += std::chrono::seconds(1);
            auto start = Clock::now();
            benchmark::DoNotOptimize(monitor.sample(now, resolve));
            sampled.push_back(millis(start));
            start = Clock::now();
            benchmark::DoNotOptimize(bareStatReads());
            bare.push_back(millis(start));
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double load[1] = {0};
    state.counters["processes"] = static_cast<double>(monitor.previous().size());
    state.counters["sample_ms"] = median(sampled);
    state.counters["bare_ms"] = median(bare);
    state.counters["ratio"] = median(sampled) / median(bare);
    state.counters["load1"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_EnergySampleAgainstBareStatReads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
