#include "macsim/Physics.hpp"

#include <algorithm>
#include <cmath>

namespace tw::macsim {

namespace {
// Share of the adapter's rating that reaches the Mac after conversion losses.
constexpr double kAdapterEfficiency = 0.92;
// Internal resistance per cell, in ohm: the terminal voltage rises while charging and sags
// under load.
constexpr double kCellResistance = 0.02;
// Constant-current charging at 0.7 C up to 80 %, then a taper that ends near 0.04 C.
constexpr double kChargeRateC = 0.7;
constexpr double kTaperStart = 0.8;
constexpr double kTaperFloor = 0.04;
// The pack warms by this many degrees per watt flowing through it, with this time constant.
constexpr double kHeatPerWatt = 0.12;
constexpr double kThermalTimeConstant = 600.0;
// Input current the adapter still shows while the Mac has switched it off.
constexpr double kIdleAdapterCurrentA = 0.01;
constexpr double kFullMarginmAh = 0.5;
constexpr int kMaxSteps = 100000;

// The charge at which the firmware limit (BCLM) stops charging. The SMC judges it on the
// charge itself, not on the rounded percentage macOS shows, so a limit of 100 only stops a full
// pack and a lower one holds the level right at the limit.
std::optional<double> firmwareLimitCapacity(const BatteryState& s, const ChargeDemands& demands) {
    if (!demands.firmwareLimitPercent) return std::nullopt;
    return s.maxCapacitymAh * *demands.firmwareLimitPercent / 100.0;
}
}  // namespace

double BatteryState::rawPercent() const {
    if (maxCapacitymAh <= 0) return 0;
    return currentCapacitymAh / maxCapacitymAh * 100.0;
}

int BatteryState::percent() const {
    return int(std::lround(std::clamp(rawPercent(), 0.0, 100.0)));
}

Physics::Physics(const BatteryProfile& battery, const AdapterProfile& adapter) {
    state_.designCapacitymAh = battery.designCapacitymAh;
    state_.maxCapacitymAh = battery.designCapacitymAh * battery.healthPercent / 100.0;
    state_.currentCapacitymAh =
        state_.maxCapacitymAh * std::clamp(battery.initialPercent, 0.0, 100.0) / 100.0;
    state_.cycleCount = battery.cycleCount;
    state_.designCycleCount = battery.designCycleCount;
    state_.cellsInSeries = std::max(1, battery.cellsInSeries);
    state_.temperatureC = battery.temperatureC;
    state_.ambientC = battery.temperatureC;
    state_.adapter = adapter;
    state_.cableConnected = adapter.connectedAtStart;
    settle({});
}

double Physics::openCircuitVoltage() const {
    double soc = std::clamp(state_.rawPercent() / 100.0, 0.0, 1.0);
    return state_.cellsInSeries * (3.45 + 0.75 * soc);
}

void Physics::settle(const ChargeDemands& demands) {
    BatteryState& s = state_;
    const bool powered = s.cableConnected && !demands.adapterDisabled;
    const auto firmwareCeiling = firmwareLimitCapacity(s, demands);
    const bool atFirmwareLimit = firmwareCeiling && s.currentCapacitymAh >= *firmwareCeiling;
    // macOS judges its own limit on the percentage it shows.
    const bool atMacOSLimit =
        demands.macOSLimitPercent && s.percent() >= *demands.macOSLimitPercent;
    const bool atLimit = atFirmwareLimit || atMacOSLimit;
    const bool full = s.currentCapacitymAh >= s.maxCapacitymAh - kFullMarginmAh;
    const bool wantsCharge = powered && !demands.chargingInhibited && !atLimit && !full;

    const double ocv = openCircuitVoltage();
    const double spareW = s.adapter.watts * kAdapterEfficiency - s.systemLoadW;
    double current = 0;
    if (wantsCharge) {
        double soc = std::clamp(s.rawPercent() / 100.0, 0.0, 1.0);
        double taper =
            soc > kTaperStart ? std::max(kTaperFloor, (1.0 - soc) / (1.0 - kTaperStart)) : 1.0;
        double rate = kChargeRateC * s.maxCapacitymAh / 1000.0 * taper;
        current = std::min(rate, spareW / ocv);
    } else if (powered) {
        // Holding: the adapter carries the Mac; the battery helps only when the load outruns it.
        current = std::min(0.0, spareW / ocv);
    } else {
        current = -s.systemLoadW / ocv;
    }
    if (current < 0 && s.currentCapacitymAh <= 0) current = 0;

    s.currentA = current;
    s.voltageV = ocv + current * kCellResistance * s.cellsInSeries;
    s.externalPower = powered;
    s.charging = current > 0.001;
    s.fullyCharged = powered && full;
    s.heldAtLimit = powered && !demands.chargingInhibited && atLimit && !full;
    s.adapterInputV = s.cableConnected ? s.adapter.voltageV : 0.0;
    if (powered) {
        double drawnW = s.systemLoadW + std::max(0.0, current) * s.voltageV;
        drawnW = std::min(drawnW, double(s.adapter.watts) * kAdapterEfficiency);
        s.adapterInputA = drawnW / kAdapterEfficiency / s.adapter.voltageV;
    } else {
        s.adapterInputA = s.cableConnected ? kIdleAdapterCurrentA : 0.0;
    }
}

void Physics::step(double seconds, const ChargeDemands& demands) {
    settle(demands);
    BatteryState& s = state_;
    double deltamAh = s.currentA * seconds / 3.6;
    double before = s.currentCapacitymAh;
    // Charging ends within the step that reaches the firmware limit, as it ends at full: the
    // level settles on the limit instead of overshooting by what one step would carry.
    double ceiling = s.maxCapacitymAh;
    if (auto limit = firmwareLimitCapacity(s, demands); limit && deltamAh > 0) {
        ceiling = std::min(ceiling, std::max(before, *limit));
    }
    s.currentCapacitymAh = std::clamp(before + deltamAh, 0.0, ceiling);
    double discharged = before - s.currentCapacitymAh;
    if (discharged > 0 && s.maxCapacitymAh > 0) s.cycleCount += discharged / s.maxCapacitymAh;
    double target = s.ambientC + kHeatPerWatt * std::fabs(s.currentA * s.voltageV);
    s.temperatureC += (target - s.temperatureC) * (1.0 - std::exp(-seconds / kThermalTimeConstant));
}

void Physics::advance(double seconds, const ChargeDemands& demands) {
    if (!(seconds > 0)) {
        settle(demands);
        return;
    }
    double stepLength = std::max(kMaxStepSeconds, seconds / kMaxSteps);
    while (seconds > 0) {
        double dt = std::min(stepLength, seconds);
        step(dt, demands);
        seconds -= dt;
    }
    settle(demands);
}

void Physics::setLevelPercent(double percent) {
    state_.currentCapacitymAh = state_.maxCapacitymAh * std::clamp(percent, 0.0, 100.0) / 100.0;
}

void Physics::setHealthPercent(double percent) {
    double level = state_.rawPercent();
    state_.maxCapacitymAh = state_.designCapacitymAh * std::clamp(percent, 1.0, 120.0) / 100.0;
    setLevelPercent(level);
}

std::optional<int> Physics::minutesToFull() const {
    if (!state_.charging || state_.currentA <= 0) return std::nullopt;
    double hours = (state_.maxCapacitymAh - state_.currentCapacitymAh) / (state_.currentA * 1000.0);
    return int(std::lround(hours * 60.0));
}

std::optional<int> Physics::minutesToEmpty() const {
    if (state_.currentA >= 0) return std::nullopt;
    double hours = state_.currentCapacitymAh / (-state_.currentA * 1000.0);
    return int(std::lround(hours * 60.0));
}

}  // namespace tw::macsim
