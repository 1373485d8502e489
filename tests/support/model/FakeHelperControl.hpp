#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperControl.hpp"
#include "Tidewarden/model/helper/HelperInstaller.hpp"
#include "platform/async/Completion.hpp"
#include "support/core/RecordingChargeHardware.hpp"

namespace tw::testing {

// The helper as the model sees it, scripted: every request and installer step is noted in order
// ("version", "keepLimit(true)", "reset", "powerMode(1, -b)", "invalidate", "checkStatus",
// "install", "update", "runPrivileged(<prompt>)"). A step fails with a chosen sentence, waits
// until the test releases it (`held`), or, while `silent`, times out as the real client does
// after its 6 s reply limit.
class FakeHelperControl final : public model::HelperControl {
  public:
    std::shared_ptr<RecordingChargeHardware> charge = std::make_shared<RecordingChargeHardware>();

    // What checkStatus answers; after a successful update, `statusAfterUpdate` when set; after a
    // successful install, `statusAfterInstall` when set, else running.
    model::HelperStatus status = model::HelperStatus::notInstalled();
    std::optional<model::HelperStatus> statusAfterUpdate;
    std::optional<model::HelperStatus> statusAfterInstall;
    std::string versionText = "1.0";

    // Step name ("version", "keepLimit", ...) -> the helper's failure sentence.
    std::map<std::string, std::string> failures;
    // Installer step name -> cancelled (true) or failed with `failures`' sentence (false).
    std::set<std::string> cancelled;
    // Steps that wait for release().
    std::set<std::string> held;
    bool silent = false;

    std::vector<std::string> calls;

    std::shared_ptr<core::ChargeHardware> hardware() override { return charge; }

    platform::async::Task<std::string> version() override {
        co_await step("version", "version");
        co_return versionText;
    }
    platform::async::Task<void> setKeepLimitOnDisconnect(bool keep) override {
        co_await step("keepLimit", std::string("keepLimit(") + (keep ? "true" : "false") + ")");
    }
    platform::async::Task<void> resetToSafeState() override { co_await step("reset", "reset"); }
    platform::async::Task<void> setPowerMode(shared::PowerMode mode,
                                             shared::PowerSourceScope scope) override {
        co_await step("powerMode", "powerMode(" + std::to_string(static_cast<int>(mode)) + ", " +
                                       std::string(shared::rawValue(scope)) + ")");
    }
    void invalidate() override { calls.push_back("invalidate"); }

    platform::async::Task<model::HelperStatus> checkStatus() override {
        co_await step("checkStatus", "checkStatus", false);
        co_return status;
    }
    platform::async::Task<void> install() override {
        co_await installerStep("install", "install");
        status = statusAfterInstall.value_or(model::HelperStatus::running(versionText));
    }
    platform::async::Task<void> update() override {
        co_await installerStep("update", "update");
        if (statusAfterUpdate) status = *statusAfterUpdate;
    }
    platform::async::Task<void> runPrivileged(std::string, std::string prompt) override {
        co_await installerStep("runPrivileged", "runPrivileged(" + prompt + ")");
        status = model::HelperStatus::notInstalled();
    }
    std::string uninstallScript() const override { return "remove the helper"; }

    // Lets every held step go on, in the order they were held.
    void release() {
        auto waiting = std::move(pending_);
        pending_.clear();
        for (auto& completion : waiting) completion.resolve();
    }
    std::size_t waiting() const { return pending_.size(); }

    // Calls since the last take, then forgets them.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

  private:
    platform::async::Task<void> step(std::string name, std::string call, bool canTimeOut = true) {
        calls.push_back(call);
        if (silent && canTimeOut) {
            co_await platform::async::sleepFor(model::HelperClient::replyTimeoutSeconds);
            throw model::HelperClientError::timeout();
        }
        if (held.contains(name)) {
            platform::async::Completion<void> gate;
            pending_.push_back(gate);
            co_await gate;
        }
        if (auto it = failures.find(name); it != failures.end()) {
            throw model::HelperClientError::failed(it->second);
        }
    }
    platform::async::Task<void> installerStep(std::string name, std::string call) {
        calls.push_back(call);
        if (held.contains(name)) {
            platform::async::Completion<void> gate;
            pending_.push_back(gate);
            co_await gate;
        }
        if (cancelled.contains(name)) throw model::HelperInstallError::cancelled();
        if (auto it = failures.find(name); it != failures.end()) {
            throw model::HelperInstallError::failed(it->second);
        }
    }

    std::vector<platform::async::Completion<void>> pending_;
};

}  // namespace tw::testing
