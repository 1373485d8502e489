/*
 * Stands in for charge hardware by writing down each operation instead of carrying it out. Every
 * setter turns its argument into text and goes through perform, which records the call and may
 * throw at once; answer then produces the task, which succeeds, fails or waits for resolve or
 * reject. Tests steer this through the public fields.
 */
#include "support/core/RecordingChargeHardware.hpp"

#include <utility>

#include "platform/Error.hpp"

namespace tw::testing {

platform::async::Task<void> RecordingChargeHardware::setChargingInhibited(bool inhibited) {
    return perform("inhibit", inhibited ? "true" : "false");
}

platform::async::Task<void> RecordingChargeHardware::setAdapterDisabled(bool disabled) {
    return perform("adapterOff", disabled ? "true" : "false");
}

platform::async::Task<void> RecordingChargeHardware::setMagSafeLED(shared::MagSafeLEDMode mode) {
    return perform("led", std::string(shared::caseName(mode)));
}

platform::async::Task<void> RecordingChargeHardware::setSleepDisabled(bool disabled) {
    return perform("noSleep", disabled ? "true" : "false");
}

platform::async::Task<void> RecordingChargeHardware::heartbeat() {
    return perform("heartbeat", "");
}

platform::async::Task<void> RecordingChargeHardware::setFirmwareChargeLimit(int percent) {
    return perform("firmwareLimit", std::to_string(percent));
}

std::vector<RecordingChargeHardware::Call> RecordingChargeHardware::take() {
    // Only the record of calls is emptied; held operations stay in pending.
    return std::exchange(calls, {});
}

void RecordingChargeHardware::resolve(std::size_t index) {
    // Settled entries aren't removed, so the indexes of the others stay put. An index out of range
    // throws std::out_of_range.
    pending.at(index).completion.resolve();
}

void RecordingChargeHardware::reject(std::size_t index, const std::string& sentence) {
    pending.at(index).completion.reject(tw::Error(sentence));
}

// Records the call; an operation listed in `failuresOnCall` throws right here, the way an
// implementation that checks its connection before it starts any work would.
platform::async::Task<void> RecordingChargeHardware::perform(std::string op, std::string value) {
    Call call{op, value};
    // Recorded before any failure is looked up, so refused operations show in calls as well.
    calls.push_back(call);
    // The flag works once, and the generation moves on even when this call then throws.
    if (std::exchange(reconnectOnNextCall, false)) ++generation;
    if (auto failure = failuresOnCall.find(op); failure != failuresOnCall.end())
        throw tw::Error(failure->second);
    return answer(std::move(call));
}

// A coroutine, unlike perform, so a failure thrown here reaches whoever awaits the task. The call
// is taken by value because op refers to it for as long as the task lives.
platform::async::Task<void> RecordingChargeHardware::answer(Call call) {
    const std::string& op = call.op;
    if (auto failure = failures.find(op); failure != failures.end())
        throw tw::Error(failure->second);
    if (holding) {
        platform::async::Completion<void> completion;
        pending.push_back({call, completion});
        co_await completion;
    }
}

}  // namespace tw::testing
