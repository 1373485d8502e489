#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/charge/ChargeHardware.hpp"
#include "platform/async/Completion.hpp"

namespace tw::testing {

// Charge hardware that notes every operation in the order it is sent. Operations succeed at
// once, fail with a chosen sentence, or (while `holding`) wait until the test settles them, in
// any order.
class RecordingChargeHardware final : public core::ChargeHardware {
  public:
    // One operation as sent: "inhibit", "adapterOff", "led", "noSleep", "heartbeat" or
    // "firmwareLimit", with its argument as text.
    struct Call {
        std::string op;
        std::string value;
        bool operator==(const Call&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Call& call) {
            return out << call.op << "(" << call.value << ")";
        }
    };
    struct Pending {
        Call call;
        platform::async::Completion<void> completion;
    };

    platform::async::Task<void> setChargingInhibited(bool inhibited) override;
    platform::async::Task<void> setAdapterDisabled(bool disabled) override;
    platform::async::Task<void> setMagSafeLED(shared::MagSafeLEDMode mode) override;
    platform::async::Task<void> setSleepDisabled(bool disabled) override;
    platform::async::Task<void> heartbeat() override;
    platform::async::Task<void> setFirmwareChargeLimit(int percent) override;
    std::uint64_t connectionGeneration() const override { return generation; }

    // Calls since the last take, then forgets them.
    std::vector<Call> take();

    // Settle the held operation at `index` of `pending`.
    void resolve(std::size_t index);
    void reject(std::size_t index, const std::string& sentence);

    std::vector<Call> calls;
    std::map<std::string, std::string> failures;  // op -> sentence
    bool holding = false;
    std::vector<Pending> pending;

    std::map<std::string, std::string>
        failuresOnCall;  // op -> sentence thrown before any task exists

    // The connection the operations go over; a new helper is a new one.
    std::uint64_t generation = 0;
    // The next operation goes over a new connection (the previous one broke just before it).
    bool reconnectOnNextCall = false;

  private:
    platform::async::Task<void> perform(std::string op, std::string value);
    platform::async::Task<void> answer(Call call);
};

}  // namespace tw::testing
