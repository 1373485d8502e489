#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/xpc/Protocol.hpp"

namespace tw::shared {

// The interface between the application and the privileged helper, declared once: the helper's
// service adopts `TidewardenHelperProtocol`, the application calls it through
// `TidewardenHelperProtocolProxy`, and both ends' dispatch comes from this list.
//
// Each entry: method, selector, what the reply block takes, then the arguments. Methods 2 to 11
// reply with no string on success and the failure's sentence otherwise; the version query
// always answers the helper's version.
#define TW_HELPER_PROTOCOL_METHODS(M)                                                          \
    M(versionWithReply, "versionWithReply:", std::string)                                      \
    M(setChargingInhibited, "setChargingInhibited:reply:", std::optional<std::string>, bool)   \
    M(setAdapterDisabled, "setAdapterDisabled:reply:", std::optional<std::string>, bool)       \
    M(setMagSafeLED, "setMagSafeLED:reply:", std::optional<std::string>, std::uint8_t)         \
    M(setFirmwareChargeLimit, "setFirmwareChargeLimit:reply:", std::optional<std::string>,     \
      std::uint8_t)                                                                            \
    M(setSleepDisabled, "setSleepDisabled:reply:", std::optional<std::string>, bool)           \
    M(setPowerMode, "setPowerMode:scope:reply:", std::optional<std::string>, std::int64_t,     \
      std::string)                                                                             \
    M(setKeepLimitOnDisconnect, "setKeepLimitOnDisconnect:reply:", std::optional<std::string>, \
      bool)                                                                                    \
    M(heartbeatWithReply, "heartbeatWithReply:", std::optional<std::string>)                   \
    M(resetToSafeStateWithReply, "resetToSafeStateWithReply:", std::optional<std::string>)     \
    M(updateFromPath, "updateFromPath:reply:", std::optional<std::string>, std::string)

TW_XPC_PROTOCOL(TidewardenHelperProtocol, TW_HELPER_PROTOCOL_METHODS)

}  // namespace tw::shared
