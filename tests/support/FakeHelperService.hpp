/*
 * Each protocol method turns its arguments into one line of text, stores it through record() and
 * then runs the reply on the calling thread before it returns. Most go through answer(), which
 * replies with no error; the version query and the firmware limit call record() themselves because
 * their replies differ. The calls may be read from another thread than the one that delivers them,
 * so the list is touched only under the mutex. onCall has no such guard: set it before the first
 * call arrives.
 */
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shared/HelperProtocol.hpp"

namespace tw::testing {

// A stand-in for the helper's exported object: it records every call ("setPowerMode(1, -a)") and
// answers at once, the version query with "1.3.5", a firmware limit outside 20...100 with the
// helper's sentence, everything else with success.
class FakeHelperService : public shared::TidewardenHelperProtocol {
    using Ok = platform::xpc::Reply<std::optional<std::string>>;

  public:
    // Called with each recorded call, on the connection's delivery thread.
    std::function<void(const std::string&)> onCall;

    // Returns a copy made under the lock, so the caller can go through it while further calls are
    // recorded.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    void versionWithReply(platform::xpc::Reply<std::string> reply) override {
        record("versionWithReply()");
        reply("1.3.5");
    }
    void setChargingInhibited(bool v, Ok reply) override {
        answer("setChargingInhibited(" + b(v) + ")", reply);
    }
    void setAdapterDisabled(bool v, Ok reply) override {
        answer("setAdapterDisabled(" + b(v) + ")", reply);
    }
    void setMagSafeLED(std::uint8_t v, Ok reply) override {
        answer("setMagSafeLED(" + std::to_string(v) + ")", reply);
    }
    // Recorded even when it is refused. Both ends are accepted: 20 and 100 reply with no error, 19
    // and 101 with the sentence.
    void setFirmwareChargeLimit(std::uint8_t v, Ok reply) override {
        record("setFirmwareChargeLimit(" + std::to_string(v) + ")");
        reply(v < 20 || v > 100 ? std::optional<std::string>("Limit must be 20–100")
                                : std::nullopt);
    }
    void setSleepDisabled(bool v, Ok reply) override {
        answer("setSleepDisabled(" + b(v) + ")", reply);
    }
    void setPowerMode(std::int64_t mode, std::string scope, Ok reply) override {
        answer("setPowerMode(" + std::to_string(mode) + ", " + scope + ")", reply);
    }
    void setKeepLimitOnDisconnect(bool v, Ok reply) override {
        answer("setKeepLimitOnDisconnect(" + b(v) + ")", reply);
    }
    void heartbeatWithReply(Ok reply) override { answer("heartbeatWithReply()", reply); }
    void resetToSafeStateWithReply(Ok reply) override {
        answer("resetToSafeStateWithReply()", reply);
    }
    void updateFromPath(std::string path, Ok reply) override {
        answer("updateFromPath(" + path + ")", reply);
    }

  private:
    static std::string b(bool v) { return v ? "true" : "false"; }

    // The inner block frees the mutex before onCall runs, so the callback may use calls(), which
    // takes the same non-recursive mutex, and finds this call already in the list.
    void record(const std::string& call) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        if (onCall) onCall(call);
    }
    // Records before replying, so whoever has seen the reply also finds the call in calls().
    void answer(const std::string& call, const Ok& reply) {
        record(call);
        reply(std::nullopt);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace tw::testing
