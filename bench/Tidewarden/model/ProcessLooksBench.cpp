// What the application's looks at this machine's processes cost while it sits idle, with 2,000
// more sleeping processes on the machine: the looks of one minute at the real speed of the Mac, as
// the application takes them (the workspace's stamp every 2 s, the energy measurement every 10 s,
// the conflict check every 15 s), each on the process-wide table the application uses. The
// figures are this thread's processor time (user and system), which another program's load on
// the machine sways far less than the time on the wall; beside them the bare floor of the energy
// measurement: one reading of every process's run clock.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "../../SleepingProcesses.hpp"
#include "Tidewarden/model/system/ConflictDetection.hpp"
#include "core/energy/EnergyMonitor.hpp"
#include "platform/desktop/ApplicationWatcher.hpp"

namespace {

double threadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The floor: every process's run clock read once, its clock named beforehand.
class BareRunClocks {
  public:
    BareRunClocks() {
        DIR* dir = ::opendir("/proc");
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
            clockid_t clock{};
            if (::clock_getcpuclockid(std::atoi(entry->d_name), &clock) == 0)
                clocks_.push_back(clock);
        }
        ::closedir(dir);
    }
    void read() const {
        timespec time{};
        for (clockid_t clock : clocks_) benchmark::DoNotOptimize(::clock_gettime(clock, &time));
    }

  private:
    std::vector<clockid_t> clocks_;
};

void BM_IdleMinuteOfProcessLooks(benchmark::State& state) {
    tw::bench::SleepingProcesses sleepers(static_cast<int>(state.range(0)));
    tw::core::EnergyMonitor monitor;
    auto resolve = [](std::int32_t pid) { return tw::core::resolveEnergyOwner(pid); };
    auto now = std::chrono::system_clock::now();
    // As after the application's first looks: every process read once it has settled.
    for (int i = 0; i < 4; ++i) {
        benchmark::DoNotOptimize(tw::model::detectConflicts());
        monitor.sample(now += std::chrono::seconds(10), resolve);
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    BareRunClocks bare;
    double stamp = 0, energy = 0, conflicts = 0, floor = 0;
    int minutes = 0;
    for (auto _ : state) {
        for (int second = 0; second < 60; second += 2) {
            double at = threadSeconds();
            benchmark::DoNotOptimize(tw::platform::desktop::procProcessStamp());
            stamp += threadSeconds() - at;
            if (second % 10 == 0) {
                at = threadSeconds();
                benchmark::DoNotOptimize(monitor.sample(now += std::chrono::seconds(10), resolve));
                energy += threadSeconds() - at;
                at = threadSeconds();
                bare.read();
                floor += threadSeconds() - at;
            }
            if (second % 30 == 0 || second % 30 == 14) {
                at = threadSeconds();
                benchmark::DoNotOptimize(tw::model::detectConflicts());
                conflicts += threadSeconds() - at;
            }
        }
        ++minutes;
    }
    // Milliseconds of processor time per minute; 600 ms a minute is 1 % of a core.
    const double perMinute = 1000.0 / minutes;
    state.counters["stamp_ms_min"] = stamp * perMinute;
    state.counters["energy_ms_min"] = energy * perMinute;
    state.counters["conflicts_ms_min"] = conflicts * perMinute;
    state.counters["floor_ms_min"] = floor * perMinute;
    state.counters["core_pct"] = (stamp + energy + conflicts) * perMinute / 600.0;
    state.counters["processes"] = static_cast<double>(monitor.previous().size());
}
BENCHMARK(BM_IdleMinuteOfProcessLooks)
    ->Arg(0)
    ->Arg(2000)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
