#include "smc/ChargeBackend.hpp"

#include "smc/RawEnumJson.hpp"
#include "smc/SMCCommandSet.hpp"
#include "smc/SMCKeys.hpp"

namespace tw::smc {

std::string_view rawValue(ChargeBackend backend) {
    switch (backend) {
        case ChargeBackend::modern:
            return "modern";
        case ChargeBackend::legacy:
            return "legacy";
        case ChargeBackend::intel:
            return "intel";
        case ChargeBackend::macOSLimit:
            return "macOSLimit";
        case ChargeBackend::unsupported:
            return "unsupported";
    }
    return "unsupported";
}

std::optional<ChargeBackend> chargeBackendFromRaw(std::string_view raw) {
    for (ChargeBackend backend : kAllChargeBackends) {
        if (rawValue(backend) == raw) return backend;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& j, ChargeBackend backend) {
    detail::encodeRaw(j, rawValue(backend));
}

void from_json(const nlohmann::json& j, ChargeBackend& backend) {
    backend = detail::decodeRaw<ChargeBackend>(j, "ChargeBackend", chargeBackendFromRaw);
}

ChargeBackend detectChargeBackend(const SMCReading& reader, MacChip chip) {
    if (chip == MacChip::intel && reader.hasKey(SMCKeys::firmwareChargeLimit)) {
        return ChargeBackend::intel;
    }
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
    return !SMCCommandSet::commands(backend, reader).disableAdapter.empty();
}

}  // namespace tw::smc
