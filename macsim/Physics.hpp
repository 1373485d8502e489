#pragma once

#include <optional>

#include "macsim/profiles/PowerProfile.hpp"

// Battery and adapter physics of the simulated Mac. Pure state and arithmetic: the caller hands
// in what the firmware and macOS currently demand (inhibit, adapter off, limits) and how much
// simulated time passed. Integration runs in steps of at most kMaxStepSeconds so a long jump of
// simulated time still follows the charge taper.
namespace tw::macsim {

// What the controller chips currently ask of the charger.
struct ChargeDemands {
    bool chargingInhibited = false;           // an SMC charging switch says stop
    bool adapterDisabled = false;             // an SMC adapter switch says off
    std::optional<int> firmwareLimitPercent;  // BCLM on Intel Macs when it limits (below 100)
    std::optional<int> macOSLimitPercent;     // macOS's own charge limit when it is on
    bool operator==(const ChargeDemands&) const = default;
};

struct BatteryState {
    // the pack
    double designCapacitymAh = 0;
    double maxCapacitymAh = 0;
    double currentCapacitymAh = 0;
    double cycleCount = 0;  // fractional: cycles so far plus the share of the running one
    std::optional<int> designCycleCount;
    int cellsInSeries = 3;
    double temperatureC = 25;
    double ambientC = 25;
    // the Mac around it
    double systemLoadW = 8;
    bool lidClosed = false;
    // the cable and the adapter on its end
    bool cableConnected = true;
    AdapterProfile adapter;

    // results of the last step
    double voltageV = 0;
    double currentA = 0;  // positive into the battery
    double adapterInputV = 0;
    double adapterInputA = 0;
    bool externalPower = false;  // the adapter powers the Mac
    bool charging = false;
    bool fullyCharged = false;
    bool heldAtLimit = false;  // a firmware or macOS limit stopped charging

    double rawPercent() const;
    int percent() const;  // as macOS shows it: the raw level rounded
    bool operator==(const BatteryState&) const = default;
};

class Physics {
  public:
    static constexpr double kMaxStepSeconds = 10.0;

    explicit Physics(const BatteryProfile& battery, const AdapterProfile& adapter);

    const BatteryState& state() const { return state_; }
    BatteryState& mutableState() { return state_; }

    // Integrates `seconds` of simulated time under the given demands.
    void advance(double seconds, const ChargeDemands& demands);
    // Recomputes the instantaneous readings (current, voltages, flags) without moving time;
    // called after any change of the inputs so readings are never stale.
    void settle(const ChargeDemands& demands);

    void setLevelPercent(double percent);
    void setHealthPercent(double percent);

    // Minutes to full while charging and to empty while discharging (none otherwise).
    std::optional<int> minutesToFull() const;
    std::optional<int> minutesToEmpty() const;

  private:
    void step(double seconds, const ChargeDemands& demands);
    double openCircuitVoltage() const;

    BatteryState state_;
};

}  // namespace tw::macsim
