#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "macsim/profiles/MacServicesProfile.hpp"

namespace tw::macsim {

// Faults a test or a person can inject into the Mac's services (SMC faults live with the SMC).
struct ServiceFaults {
    int systemProfilerExitStatus = 0;
    double systemProfilerDelaySeconds = 0;
    std::string systemProfilerOutput = "normal";         // see kSystemProfilerOutputs
    std::optional<SmartChargeClient> smartChargeClient;  // overrides the profile
    std::string misencodedSelector = "isMCLCurrentlyEnabled:";
    bool smartChargeReadError = false;  // reading the limit reports an error
    // Enabling or disabling answers no: "none", "error" (with an error) or "silent" (without).
    std::string smartChargeRefusal = "none";
    bool noBattery = false;    // the registry has no battery entry
    bool noClamshell = false;  // the power-management root has no lid state
    bool powerSourcesUnavailable = false;
    bool noBatteryHealth = false;  // the battery's power source has no health text
    bool preferencesSyncFails = false;
    std::uint32_t notifyPostStatus = 0;  // nonzero: posting fails with it
    bool battlimitUnregistered = false;  // new limits never show in the battlimit listing
    double pmsetDelaySeconds = 0;
    bool operator==(const ServiceFaults&) const = default;
};

// Outputs of the system report a fault can choose.
inline constexpr std::string_view kSystemProfilerOutputs[] = {
    "normal", "garbage", "wrong-shape", "no-health", "no-maximum", "empty"};

}  // namespace tw::macsim
