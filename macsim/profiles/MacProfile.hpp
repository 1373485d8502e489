#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/profiles/MacServicesProfile.hpp"
#include "macsim/profiles/PowerProfile.hpp"
#include "smc/MacChip.hpp"

namespace tw::macsim {

// One key of a simulated SMC: its type, its data size and its value bytes (exactly `size` of
// them). Keys with size 0 exist but hold nothing, as on firmware that has retired them.
struct SMCKeyDefinition {
    std::string key;
    std::string type;  // four characters, e.g. "ui8 ", "flt "
    std::uint32_t size = 0;
    std::vector<std::uint8_t> bytes;
    bool writable = false;

    bool operator==(const SMCKeyDefinition&) const = default;

    // The attributes byte the key-info command answers: readable, and writable when it is.
    std::uint8_t attributes() const { return writable ? 0xC0 : 0x80; }
};

// A kind of Mac the simulator can play: its chip, its system settings and its SMC key table.
struct MacProfile {
    std::string name;
    std::string summary;  // one line for people
    smc::MacChip chip = smc::MacChip::appleSilicon;
    std::string model;  // "hw.model"
    // "hw.optional.arm64": 1 on Apple silicon; absent (none) on most Intel Macs.
    std::optional<std::int32_t> arm64Setting;
    std::vector<SMCKeyDefinition> smcKeys;
    // The battery pack and the adapter it ships with, for the physics.
    BatteryProfile battery;
    AdapterProfile adapter;
    // How its Mac-only system services behave (registry keys, system report, macOS's own
    // charge limit, power modes).
    MacServicesProfile services;

    bool operator==(const MacProfile&) const = default;
};

// Names of the built-in profiles.
namespace profiles {
// Apple silicon with the 4-byte charging switch, the adapter switch "CHIE" and the light.
inline constexpr std::string_view appleSilicon = "apple-silicon";
// Apple silicon with the older switches "CH0B"/"CH0C" and adapter switches "CH0I"/"CH0J".
inline constexpr std::string_view appleSiliconLegacy = "apple-silicon-legacy";
// Recent firmware: the charging keys still exist with size 0; only "CHIE" works.
inline constexpr std::string_view macOSLimit = "macos-limit";
// Intel with the firmware limit "BCLM" and the switches "CH0B"/"CH0C".
inline constexpr std::string_view intel = "intel";
// Intel with only the firmware limit: charging is paused by lowering "BCLM".
inline constexpr std::string_view intelFirmwareLimit = "intel-firmware-limit";
// Apple silicon without the MagSafe light ("ACLC" absent).
inline constexpr std::string_view noLight = "no-light";
// A Mac whose SMC offers no charging or adapter switch at all.
inline constexpr std::string_view unsupported = "unsupported";
}  // namespace profiles

// Every built-in profile, the default (appleSilicon) first.
const std::vector<MacProfile>& builtinProfiles();
// The built-in profile of that name, or none.
std::optional<MacProfile> findProfile(std::string_view name);

}  // namespace tw::macsim
