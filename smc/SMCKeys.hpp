/*
 * Names the SMC keys as compile-time constants, so callers pass a constant and not a literal, and
 * gathers them in one array that can be walked. Each constant is a view of a string literal, which
 * lives as long as the program, so copies of the view stay valid.
 */
#pragma once

#include <array>
#include <string_view>

namespace tw::smc {

// The SMC keys the system reads and writes. `all` is in the order the diagnostics export
// writes them.
namespace SMCKeys {

// Each key is exactly four characters, the length that fits a FourCC, and case counts.
inline constexpr std::string_view chargingSwitch = "CHTE";
inline constexpr std::string_view adapterSwitch = "CHIE";
// The third character of this key is the digit zero, not the letter O; the same holds for the
// other "CH0" keys.
inline constexpr std::string_view chargingSwitchB = "CH0B";
inline constexpr std::string_view chargingSwitchC = "CH0C";
inline constexpr std::string_view adapterSwitchI = "CH0I";
inline constexpr std::string_view adapterSwitchJ = "CH0J";
inline constexpr std::string_view firmwareChargeLimit = "BCLM";
inline constexpr std::string_view magSafeLED = "ACLC";
inline constexpr std::string_view batteryTemperature = "TB0T";
// The constant only repeats its key in lower case, as do pdbr, msld and acin below.
inline constexpr std::string_view brsc = "BRSC";
inline constexpr std::string_view batteryCurrent = "B0AC";
inline constexpr std::string_view batteryVoltage = "B0AV";
inline constexpr std::string_view adapterCurrent = "ID0R";
inline constexpr std::string_view adapterVoltage = "VD0R";
inline constexpr std::string_view systemPower = "PSTR";
inline constexpr std::string_view pdbr = "PDBR";
inline constexpr std::string_view msld = "MSLD";
inline constexpr std::string_view acin = "ACIN";

// The size is written out and must grow with the list. With 18 left in place, a nineteenth entry
// doesn't compile; a size larger than the list would compile and leave empty views at the end.
// Moving an entry changes the order of the export.
inline constexpr std::array<std::string_view, 18> all = {chargingSwitch,
                                                         adapterSwitch,
                                                         chargingSwitchB,
                                                         chargingSwitchC,
                                                         adapterSwitchI,
                                                         adapterSwitchJ,
                                                         firmwareChargeLimit,
                                                         magSafeLED,
                                                         batteryTemperature,
                                                         brsc,
                                                         batteryCurrent,
                                                         batteryVoltage,
                                                         adapterCurrent,
                                                         adapterVoltage,
                                                         systemPower,
                                                         pdbr,
                                                         msld,
                                                         acin};

// The number of keys in the SMC; read only to walk the key table, so not part of `all`.
inline constexpr std::string_view keyCount = "#KEY";

}  // namespace SMCKeys

}  // namespace tw::smc
