#pragma once

// Everything the application model asks of the privileged helper, in one seam: the requests it
// sends itself (besides the engine's charge commands), and installing, updating and removing the
// helper. The program runs it over the helper client and its installer; the model's tests play it
// with a scripted fake, so a refresh or an install is tested in virtual time without a helper.

#include <memory>
#include <string>

#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperInstaller.hpp"
#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "core/charge/ChargeHardware.hpp"
#include "platform/async/Task.hpp"
#include "shared/PowerMode.hpp"

namespace tw::model {

class HelperControl {
  public:
    virtual ~HelperControl() = default;

    // What the charge engine drives.
    virtual std::shared_ptr<core::ChargeHardware> hardware() = 0;
    // The helper client itself, for views that talk to the helper; none in tests.
    virtual HelperClient* client() { return nullptr; }

    // Requests; each throws HelperClientError.
    virtual platform::async::Task<std::string> version() = 0;
    virtual platform::async::Task<void> setKeepLimitOnDisconnect(bool keep) = 0;
    virtual platform::async::Task<void> resetToSafeState() = 0;
    virtual platform::async::Task<void> setPowerMode(shared::PowerMode mode,
                                                     shared::PowerSourceScope scope) = 0;
    // Drops the cached connection (after the helper was replaced or removed).
    virtual void invalidate() = 0;

    // Installation; install, update and runPrivileged throw HelperInstallError.
    virtual platform::async::Task<HelperStatus> checkStatus() = 0;
    virtual platform::async::Task<void> install() = 0;
    virtual platform::async::Task<void> update() = 0;
    virtual platform::async::Task<void> runPrivileged(std::string script, std::string prompt) = 0;
    // The script that removes the helper, with paths as this machine runs them.
    virtual std::string uninstallScript() const = 0;
};

// The real one: the helper client and its installer.
class InstalledHelper final : public HelperControl {
  public:
    InstalledHelper(std::shared_ptr<HelperClient> client,
                    platform::applescript::ScriptRunner& scripts,
                    platform::Bundle bundle = platform::Bundle::main())
        : client_(std::move(client)), installer_(*client_, scripts, std::move(bundle)) {}

    std::shared_ptr<core::ChargeHardware> hardware() override { return client_; }
    HelperClient* client() override { return client_.get(); }
    HelperInstaller& installer() { return installer_; }

    platform::async::Task<std::string> version() override { return client_->version(); }
    platform::async::Task<void> setKeepLimitOnDisconnect(bool keep) override {
        return client_->setKeepLimitOnDisconnect(keep);
    }
    platform::async::Task<void> resetToSafeState() override { return client_->resetToSafeState(); }
    platform::async::Task<void> setPowerMode(shared::PowerMode mode,
                                             shared::PowerSourceScope scope) override {
        return client_->setPowerMode(mode, scope);
    }
    void invalidate() override { client_->invalidate(); }

    platform::async::Task<HelperStatus> checkStatus() override { return installer_.checkStatus(); }
    platform::async::Task<void> install() override { return installer_.install(); }
    platform::async::Task<void> update() override { return installer_.update(); }
    platform::async::Task<void> runPrivileged(std::string script, std::string prompt) override {
        return installer_.runPrivileged(std::move(script), std::move(prompt));
    }
    std::string uninstallScript() const override {
        return HelperInstaller::uninstallScript(ScriptPaths::host);
    }

  private:
    std::shared_ptr<HelperClient> client_;
    HelperInstaller installer_;
};

}  // namespace tw::model
