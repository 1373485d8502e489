#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/util/EnumNames.hpp"
#include "smc/MacChip.hpp"
#include "smc/SMCReading.hpp"

namespace tw::smc {

// How charging can be controlled on this Mac.
enum class ChargeBackend {
    modern,       // the 4-byte switch "CHTE"
    legacy,       // the switches "CH0B" and "CH0C"
    intel,        // an Intel Mac with the firmware charge limit "BCLM"
    macOSLimit,   // no charging switch: only macOS's own limit, plus the adapter switch
    unsupported,  // none of the above
};

// The raw value is the case name; it is also the stored form.
inline constexpr auto kChargeBackendNames = enumNames<ChargeBackend>({
    {ChargeBackend::modern, "modern"},
    {ChargeBackend::legacy, "legacy"},
    {ChargeBackend::intel, "intel"},
    {ChargeBackend::macOSLimit, "macOSLimit"},
    {ChargeBackend::unsupported, "unsupported"},
});
inline constexpr std::array<ChargeBackend, 5> kAllChargeBackends = kChargeBackendNames.values();

constexpr std::string_view rawValue(ChargeBackend backend) {
    return kChargeBackendNames.name(backend);
}

void to_json(nlohmann::json& j, ChargeBackend backend);
void from_json(const nlohmann::json& j, ChargeBackend& backend);

// Decides the backend from the keys the SMC has; "BCLM" counts only on Intel. Only asks
// whether keys exist, never writes.
ChargeBackend detectChargeBackend(const SMCReading& reader, MacChip chip);

// Charging is paused by lowering "BCLM" instead of a switch: an Intel Mac with neither "CH0B"
// nor "CH0C".
bool pausesWithFirmwareLimit(const SMCReading& reader, ChargeBackend backend);

// The Mac can switch its power adapter off (discharging while plugged in, calibration).
bool supportsAdapterSwitch(const SMCReading& reader, ChargeBackend backend);

}  // namespace tw::smc
