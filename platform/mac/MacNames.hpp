#pragma once

#include <array>
#include <string_view>

// Names of things that belong to macOS: where its tools and private frameworks live, and the
// private smart-charge client, preference domain and notification of its own charge limit.
// Our code calls them and the simulated Mac provides them, so both ends read them from here.
namespace tw::platform::mac::names {

constexpr std::string_view systemProfilerPath = "/usr/sbin/system_profiler";
constexpr std::string_view pmsetPath = "/usr/bin/pmset";
constexpr std::string_view launchctlPath = "/bin/launchctl";
constexpr std::string_view codesignPath = "/usr/bin/codesign";
constexpr std::string_view powerDataType = "SPPowerDataType";

constexpr std::string_view powerUIFrameworkPath =
    "/System/Library/PrivateFrameworks/PowerUI.framework/Versions/A/PowerUI";
constexpr std::string_view smartChargeClientClass = "PowerUISmartChargeClient";

struct MethodSignature {
    std::string_view selector;
    std::string_view types;
};
namespace selector {
constexpr std::string_view initWithClientName = "initWithClientName:";
constexpr std::string_view isMCLSupported = "isMCLSupported";
constexpr std::string_view isMCLCurrentlyEnabled = "isMCLCurrentlyEnabled:";
constexpr std::string_view getMCLLimitWithError = "getMCLLimitWithError:";
constexpr std::string_view enableMCL = "enableMCL:";
constexpr std::string_view disableMCL = "disableMCL:";
}  // namespace selector
// The client's methods with their type encodings, in the order they are checked.
constexpr std::array<MethodSignature, 6> smartChargeClientMethods = {{
    {selector::initWithClientName, "@24@0:8@16"},
    {selector::isMCLSupported, "B16@0:8"},
    {selector::isMCLCurrentlyEnabled, "Q24@0:8^@16"},
    {selector::getMCLLimitWithError, "C24@0:8^@16"},
    {selector::enableMCL, "B24@0:8^@16"},
    {selector::disableMCL, "B24@0:8^@16"},
}};

constexpr std::string_view topOffProtectionDomain = "com.apple.smartcharging.topoffprotection";
constexpr std::string_view featureStateKey = "MCLFeatureState";
constexpr std::string_view limitValueKey = "mclLimitValue";
constexpr std::string_view smartChargingDefaultsChanged = "com.apple.smartcharging.defaultschanged";

}  // namespace tw::platform::mac::names
