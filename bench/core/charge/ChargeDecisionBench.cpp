#include <benchmark/benchmark.h>

#include "core/charge/ChargeController.hpp"
#include "core/charge/ChargeOutlook.hpp"

namespace {

using namespace tw;
using namespace tw::core;

BatterySnapshot pluggedAt(int percent) {
    BatterySnapshot s;
    s.timestamp = dateFromReferenceSeconds(800000000);
    s.percent = percent;
    s.rawPercent = percent - 0.3;
    s.isPluggedIn = true;
    s.temperatureC = 31.5;
    s.amperageA = 1.8;
    s.maxCapacity = 4700;
    return s;
}

// One decision as the engine takes it every second while the popover is open: a held battery
// with Drift and Heat Guard on, so most rules are walked before the hold decides.
void BM_ChargeDecision(benchmark::State& state) {
    ChargeSettings settings;
    settings.sailingEnabled = true;
    settings.heatProtectionEnabled = true;
    settings.automaticDischarge = true;
    const auto snapshot = pluggedAt(78);
    const ControllerState held{ChargeMode::normal(), true, 80, false};
    const std::optional<ChargeStatus> previous = ChargeStatus::sailing(75);
    const Date now = snapshot.timestamp;
    for (auto _ : state) {
        auto result = ChargeController::decide(snapshot, settings, held, previous, now, true);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ChargeDecision);

// The busiest decision: a calibration step change plus its event.
void BM_ChargeDecisionCalibrationStep(benchmark::State& state) {
    const ChargeSettings settings;
    auto snapshot = pluggedAt(100);
    snapshot.isFullyCharged = true;
    const ControllerState calibrating{ChargeMode::calibration(CalibrationPhase::chargeToFull())};
    const Date now = snapshot.timestamp;
    for (auto _ : state) {
        auto result =
            ChargeController::decide(snapshot, settings, calibrating, std::nullopt, now, true);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ChargeDecisionCalibrationStep);

void BM_ChargeOutlook(benchmark::State& state) {
    const ChargeSettings settings;
    const std::optional<BatterySnapshot> snapshot = pluggedAt(60);
    const auto status = ChargeStatus::charging(80);
    for (auto _ : state) {
        auto outlook = ChargeOutlook::compute(status, snapshot, settings);
        benchmark::DoNotOptimize(outlook);
    }
}
BENCHMARK(BM_ChargeOutlook);

}  // namespace
