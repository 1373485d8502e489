#include <benchmark/benchmark.h>

#include "macsim/SimulatedMac.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "smc/FourCC.hpp"
#include "smc/SMCConnection.hpp"
#include "smc/SMCUserClient.hpp"

namespace {

using namespace tw;

// One `read` as consumers do it: key info and read under the connection's lock, through the
// user-client stand-in into the simulated Mac in this process, and the value decoded.
void BM_SMCConnectionRead(benchmark::State& state, const char* key) {
    macsim::SimulatedMac mac(*macsim::findProfile(macsim::profiles::appleSilicon));
    auto installation = mac.install();
    smc::SMCConnection connection;
    for (auto _ : state) {
        const smc::SMCValue value = connection.read(key);
        benchmark::DoNotOptimize(value.numericValue());
    }
}
BENCHMARK_CAPTURE(BM_SMCConnectionRead, TB0T_flt, "TB0T");
BENCHMARK_CAPTURE(BM_SMCConnectionRead, B0AV_ui16, "B0AV");

// The same exchange with the plain routine alone: no lock, no value object.
void BM_SMCReadKeyRoutine(benchmark::State& state) {
    macsim::SimulatedMac mac(*macsim::findProfile(macsim::profiles::appleSilicon));
    auto installation = mac.install();
    smc::Port connection = 0;
    if (smc::smcOpen(&connection) != 0) {
        state.SkipWithError("cannot open the simulated SMC");
        return;
    }
    const std::uint32_t key = smc::FourCC("B0AV").raw;
    for (auto _ : state) {
        smc::SMCKeyInfoData info;
        std::uint8_t bytes[32];
        std::uint8_t result = 0;
        benchmark::DoNotOptimize(smc::smcReadKey(connection, key, &info, bytes, &result));
        benchmark::DoNotOptimize(bytes);
    }
    smc::smcClose(connection);
}
BENCHMARK(BM_SMCReadKeyRoutine);

// hasKey, as backend detection asks it: one key-info exchange.
void BM_SMCHasKey(benchmark::State& state) {
    macsim::SimulatedMac mac(*macsim::findProfile(macsim::profiles::appleSilicon));
    auto installation = mac.install();
    smc::SMCConnection connection;
    for (auto _ : state) benchmark::DoNotOptimize(connection.hasKey("CHTE"));
}
BENCHMARK(BM_SMCHasKey);

}  // namespace
