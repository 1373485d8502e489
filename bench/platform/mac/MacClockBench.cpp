// What telling time costs a program on the simulated Mac: the Mac's clock, told of a new line by
// the kernel (and, for comparison, looking at its file on every reading, as it does where the
// kernel cannot tell), against the system's steady clock that a program elsewhere reads.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/mac/MacClock.hpp"
#include "platform/mac/MacClockFile.hpp"

namespace {

namespace fs = std::filesystem;
using tw::platform::mac::MacClock;

struct Folder {
    Folder() {
        char pattern[] = "/tmp/tw-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

void BM_SystemClockNow(benchmark::State& state) {
    auto clock = tw::platform::dispatch::systemClock();
    for (auto _ : state) benchmark::DoNotOptimize(clock->now());
}
BENCHMARK(BM_SystemClockNow);

// state.range(0): 1 with a published line, 0 without one (no Mac running); state.range(1): 1 told
// of changes by the kernel, 0 looking at the file on every reading.
void BM_MacClockNow(benchmark::State& state) {
    Folder folder;
    const fs::path file = folder.path / "macsim.clock";
    if (state.range(0) != 0) {
        tw::platform::mac::MacClockLine line;
        line.hostBase = std::chrono::steady_clock::now();
        line.macBase = line.hostBase;
        line.dateBase = std::chrono::system_clock::now();
        line.speed = 600;
        line.generation = 1;
        line.daemonPid = ::getpid();
        tw::platform::mac::publishMacClockLine(file, line);
    }
    MacClock clock({file, ::geteuid(), std::chrono::milliseconds(20), state.range(1) != 0});
    for (auto _ : state) benchmark::DoNotOptimize(clock.now());
}
BENCHMARK(BM_MacClockNow)->ArgsProduct({{1, 0}, {1, 0}});

}  // namespace
