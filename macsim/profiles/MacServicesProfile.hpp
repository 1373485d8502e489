#pragma once

#include <string>

#include "platform/util/EnumNames.hpp"

// How the Mac-only system services of a simulated Mac differ between Macs and macOS versions.
namespace tw::macsim {

// What the private smart-charge client class looks like on this Mac.
enum class SmartChargeClient {
    supported,    // present, every method with its expected encoding, reports support
    unsupported,  // present, but reports no support for the charge limit
    missing,      // the framework or the class is not there
    misencoded,   // present, but one method has another type encoding (an older macOS)
};
// The names `macsim ctl` and the control socket take.
inline constexpr auto kSmartChargeClientNames = enumNames<SmartChargeClient>({
    {SmartChargeClient::supported, "supported"},
    {SmartChargeClient::unsupported, "unsupported"},
    {SmartChargeClient::missing, "missing"},
    {SmartChargeClient::misencoded, "misencoded"},
});

// Which energy-mode settings the power-management tool takes.
enum class PowerModeSupport {
    full,          // "powermode" 0, 1 and 2
    noHighPower,   // "powermode" 0 and 1; 2 is refused
    lowPowerOnly,  // only "lowpowermode" (an older macOS)
};

struct MacServicesProfile {
    // The battery entry lists raw capacities in mAh (Apple silicon lists "CurrentCapacity" and
    // "MaxCapacity" in percent and the raw figures beside them).
    bool registryHasRawCapacities = true;
    // The system report lists the maximum capacity in percent.
    bool reportsMaximumCapacity = true;
    SmartChargeClient smartChargeClient = SmartChargeClient::supported;
    PowerModeSupport powerModes = PowerModeSupport::full;
    int macOSLimitDefaultPercent = 80;
    // The macOS release it runs ("kern.osproductversion") and its build ("kern.osversion").
    std::string systemVersion = "14.4.1";
    std::string systemBuild = "23E224";
    bool operator==(const MacServicesProfile&) const = default;
};

}  // namespace tw::macsim
