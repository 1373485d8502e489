/*
 * Chooses how charging is controlled by probing which keys the SMC has, then answers questions
 * that depend on that choice. The other two functions expect the backend that detectChargeBackend
 * gave for the same reader.
 */
#include "smc/ChargeBackend.hpp"

#include "platform/json/EnumJson.hpp"
#include "smc/SMCCommandSet.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::smc {

void to_json(nlohmann::json& j, ChargeBackend backend) {
    encodeEnumName(j, kChargeBackendNames, backend);
}

void from_json(const nlohmann::json& j, ChargeBackend& backend) {
    backend = decodeEnumName(j, kChargeBackendNames, "ChargeBackend");
}

ChargeBackend detectChargeBackend(const SMCReading& reader, MacChip chip) {
    if (chip == MacChip::intel && reader.hasKey(SMCKeys::firmwareChargeLimit)) {
        return ChargeBackend::intel;
    }
    // The order decides when several keys exist: with both "CHTE" and "CH0B" the answer is modern.
    // An Intel Mac without "BCLM" falls through to these tests too.
    if (reader.hasKey(SMCKeys::chargingSwitch)) return ChargeBackend::modern;
    if (reader.hasKey(SMCKeys::chargingSwitchB) || reader.hasKey(SMCKeys::chargingSwitchC)) {
        return ChargeBackend::legacy;
    }
    if (reader.hasKey(SMCKeys::adapterSwitch)) return ChargeBackend::macOSLimit;
    return ChargeBackend::unsupported;
}

bool pausesWithFirmwareLimit(const SMCReading& reader, ChargeBackend backend) {
    if (backend != ChargeBackend::intel) return false;
    return !reader.hasKey(SMCKeys::chargingSwitchB) && !reader.hasKey(SMCKeys::chargingSwitchC);
}

bool supportsAdapterSwitch(const SMCReading& reader, ChargeBackend backend) {
    // Asks the fitted commands, not the backend's row, so the answer depends on an adapter key
    // being present.
    return !SMCCommandSet::commands(backend, reader).disableAdapter.empty();
}

}  // namespace tw::smc
