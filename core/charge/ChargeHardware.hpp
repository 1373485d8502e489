#pragma once

#include <cstdint>

#include "platform/async/Task.hpp"
#include "shared/MagSafeLEDMode.hpp"

namespace tw::core {

// Where the charge engine sends what it decided. The helper client implements it by asking the
// privileged helper. Every operation is asynchronous and either completes or throws an error
// whose what() is the sentence the engine shows as its last error; the engine never retries an
// operation within one tick.
class ChargeHardware {
  public:
    virtual ~ChargeHardware() = default;

    // Stop (true) or allow (false) charging while the adapter stays connected.
    virtual platform::async::Task<void> setChargingInhibited(bool inhibited) = 0;
    // Switch the power adapter off (true), so the battery powers the Mac while plugged in, or on.
    virtual platform::async::Task<void> setAdapterDisabled(bool disabled) = 0;
    virtual platform::async::Task<void> setMagSafeLED(shared::MagSafeLEDMode mode) = 0;
    // Prevent (true) or allow (false) system sleep.
    virtual platform::async::Task<void> setSleepDisabled(bool disabled) = 0;
    // Tells the helper the application is alive.
    virtual platform::async::Task<void> heartbeat() = 0;
    virtual platform::async::Task<void> setFirmwareChargeLimit(int percent) = 0;

    // Changes whenever the operations start going to another helper than before: a helper that
    // started again (or the one a new connection reaches) holds none of what the engine sent to
    // the previous one, and may have put it back on its way out. Any thread. Hardware that is
    // always the same answers 0.
    virtual std::uint64_t connectionGeneration() const { return 0; }
};

}  // namespace tw::core
