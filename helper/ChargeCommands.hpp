#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "core/charge/HelperSafetyPolicy.hpp"
#include "core/charge/MacOSLimitSetting.hpp"
#include "helper/HelperEnvironment.hpp"
#include "platform/log/Log.hpp"
#include "smc/ChargeBackend.hpp"
#include "smc/SMCCommandSet.hpp"
#include "smc/SMCConnection.hpp"

namespace tw::helper {

// The helper's hold on the Mac's charging hardware: the SMC connection and the backend found on
// it, the backend's command lists, and the limits the helper keeps (macOS's own limit and the
// Intel firmware limit) with what was last applied of each. It pauses or allows charging by
// whatever means the Mac has.
//
// It keeps no policy of its own: whether the adapter is off and whether charging is paused are
// read from the service's policy. Every call runs on the service's queue.
class ChargeCommands {
  public:
    enum class List { inhibitCharging, allowCharging, disableAdapter, enableAdapter };

    // What the helper holds of macOS's limit and the Intel firmware limit.
    struct Limits {
        // While charging is paused, the highest level seen since the pause began.
        std::optional<int> holdLevel;
        // The user's limit, as the application last sent it.
        std::optional<int> limitTarget;
        std::optional<core::MacOSLimitSetting> appliedLimit;
        std::optional<int> intelTarget;
        std::optional<int> intelHold;
        std::optional<int> appliedIntelLimit;
    };

    // `environment`, `policy` and `log` belong to the service and outlive this object.
    ChargeCommands(const HelperEnvironment& environment, const core::HelperSafetyPolicy& policy,
                   const platform::log::Logger& log);

    // Opens the SMC when it is not open (a failure is logged; the next call tries again) and
    // detects the backend while none is known.
    void ensureSMC();
    // Writes one of the backend's lists. Throws HelperFailure when the SMC or the backend is
    // missing, or when the Mac has no switch for a pause or a discharge.
    void write(List list);
    // Pauses or allows charging by whatever means the Mac has.
    void applyCharging(bool inhibit);
    void applyMacOSLimit(bool inhibit);
    void applyIntelLimit(bool inhibit);

    // Whether the backend has a charge limit of its own (Intel's firmware limit or macOS's).
    bool hasFirmwareLimit() const;
    // Takes the user's limit and applies it at once; only for a backend that has one.
    void setLimitTarget(int percent);
    // Lets the battery charge to full again and forgets the limits held: macOS's limit goes back
    // to the user's own setting, or charging is allowed; an Intel Mac's firmware limit goes back
    // to 100 %.
    void allowFullCharge();

    bool hasMagSafeLED() const;
    // Writes the light's mode byte; only when hasMagSafeLED().
    void writeMagSafeLED(std::uint8_t mode);

    std::optional<int> batteryLevel() const;

    bool smcOpen() const { return smc_ != nullptr; }
    smc::ChargeBackend backend() const { return backend_; }
    const smc::SMCCommandSet& commands() const { return commands_; }
    bool pausesWithFirmwareLimit() const { return pausesWithFirmwareLimit_; }
    const Limits& limits() const { return limits_; }

  private:
    const HelperEnvironment& env_;
    const core::HelperSafetyPolicy& policy_;
    const platform::log::Logger& log_;

    std::unique_ptr<smc::SMCConnection> smc_;
    smc::ChargeBackend backend_ = smc::ChargeBackend::unsupported;
    smc::SMCCommandSet commands_ = smc::SMCCommandSet::empty();
    bool pausesWithFirmwareLimit_ = false;
    Limits limits_;
};

}  // namespace tw::helper
