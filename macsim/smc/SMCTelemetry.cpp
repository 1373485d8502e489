/*
 * Carries the physics' battery and adapter figures into the simulated SMC. The constructor picks
 * the keys to feed, and publish converts the state to each key's unit, such as 1.52 A to 1520 mA,
 * for setNumber to encode.
 */
#include "macsim/smc/SMCTelemetry.hpp"

#include "platform/Error.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::macsim {

namespace keys = smc::SMCKeys;

SMCTelemetry::SMCTelemetry(SimulatedSMC& smc) : smc_(smc) {
    for (auto key :
         {keys::batteryCurrent, keys::batteryVoltage, keys::batteryTemperature,
          keys::adapterVoltage, keys::adapterCurrent, keys::systemPower, keys::brsc, keys::acin}) {
        auto definition = smc_.key(key);
        // Chosen once: a key added to the SMC later is not fed. Empty keys are left out because no
        // number fits in them.
        if (definition && definition->size > 0) keys_.emplace_back(std::string(key), std::nullopt);
    }
}

void SMCTelemetry::publish(const BatteryState& b) {
    for (auto& [key, last] : keys_) {
        double value = 0;
        if (key == keys::batteryCurrent)
            value = b.currentA * 1000.0;
        else if (key == keys::batteryVoltage)
            value = b.voltageV * 1000.0;
        else if (key == keys::batteryTemperature)
            value = b.temperatureC;
        else if (key == keys::adapterVoltage)
            value = b.adapterInputV;
        else if (key == keys::adapterCurrent)
            value = b.adapterInputA;
        else if (key == keys::systemPower)
            value = b.systemLoadW;
        else if (key == keys::brsc)
            value = b.percent();
        else if (key == keys::acin)
            value = b.externalPower ? 1 : 0;
        // An empty `last` equals no number, so the first publish tries every key. `last` changes
        // only after a successful write, so a refused key is tried again next time.
        if (last == value) continue;
        try {
            smc_.setNumber(key, value);
            last = value;
        } catch (const tw::Error&) {
            // A key whose type holds no number keeps its bytes.
        }
    }
}

}  // namespace tw::macsim
