#pragma once

// An application model's outside world that does nothing: no helper, no desktop, no windows,
// and a battery that reads what it is told. Enough for a model that is only looked at (the
// screenshot program) or measured (the benchmarks), whose work never leaves the process.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "platform/Error.hpp"
#include "platform/desktop/PowerAssertions.hpp"
#include "platform/desktop/UserNotifications.hpp"

namespace tw::model {

// A helper that is not there: its status reads "not installed", every request fails as an
// unreachable helper does.
class QuietHelper final : public HelperControl {
  public:
    std::shared_ptr<core::ChargeHardware> hardware() override { return nullptr; }
    platform::async::Task<std::string> version() override;
    platform::async::Task<void> setKeepLimitOnDisconnect(bool) override;
    platform::async::Task<void> resetToSafeState() override;
    platform::async::Task<void> setPowerMode(shared::PowerMode, shared::PowerSourceScope) override;
    void invalidate() override {}
    platform::async::Task<HelperStatus> checkStatus() override;
    platform::async::Task<void> install() override;
    platform::async::Task<void> update() override;
    platform::async::Task<void> runPrivileged(std::string, std::string) override;
    std::string uninstallScript() const override { return {}; }
};

// A battery that reads whatever `snapshot` holds, or cannot be read while `unreadable` holds the
// reason (a Mac that stopped).
class StillReader final : public core::BatteryReading {
  public:
    core::BatterySnapshot read() override {
        if (unreadable) throw tw::Error(*unreadable);
        return snapshot;
    }
    std::optional<core::ConnectorCheck> connectorCheck() override { return std::nullopt; }
    core::BatterySnapshot snapshot;
    std::optional<std::string> unreadable;
};

class QuietAudio final : public platform::desktop::AudioOutput {
  public:
    std::optional<std::string> defaultOutputDevice() override { return std::nullopt; }
    platform::desktop::MuteState muteState(const std::string&) override {
        return platform::desktop::MuteState::noDevice;
    }
    bool setMuted(const std::string&, bool) override { return false; }
};

class QuietLoginItem final : public platform::desktop::LoginItem {
  public:
    platform::desktop::LoginItemStatus status() const override {
        return platform::desktop::LoginItemStatus::notRegistered;
    }
    std::string registerItem() override {
        return "There is no desktop to start programs at login.";
    }
    std::string unregisterItem() override { return {}; }
};

class QuietTrash final : public platform::desktop::Trash {
  public:
    std::string moveToTrash(const std::filesystem::path&) override {
        return "There is no desktop Trash to move files to.";
    }
};

class QuietScreenLock final : public platform::desktop::ScreenLock {
  public:
    void lockNow() override {}
};

class QuietHost final : public ApplicationHost {
  public:
    void setAppearance(AppearanceMode) override {}
    void activate() override {}
    void requestTermination() override {}
    std::filesystem::path bundlePath() const override { return {}; }
};

// Opens nothing; the popover counts as shown only when told, for views that draw it open.
class QuietWindows final : public WindowRouter {
  public:
    explicit QuietWindows(bool popoverShown = false) : popoverShown_(popoverShown) {}
    bool popoverVisible() const override { return popoverShown_; }
    void setPopoverVisible(bool shown) override { popoverShown_ = shown; }
    bool isWindowOpen(std::string_view) const override { return false; }
    bool isWindowVisible(std::string_view) const override { return false; }
    bool keepsDockIcon() const override { return false; }
    void setKeepsDockIcon(bool) override {}
    void updateActivationPolicy() override {}
    void presentDashboard(std::optional<DashboardSection>) override {}

  private:
    bool popoverShown_;
};

class QuietUpdater final : public AppUpdater {
  public:
    UpdaterController* controller() override { return nullptr; }
};

// All of the above, kept together for the life of a model built over them.
struct QuietWorld {
    std::shared_ptr<StillReader> reader = std::make_shared<StillReader>();
    std::shared_ptr<QuietHelper> helper = std::make_shared<QuietHelper>();
    platform::desktop::UnavailablePowerAssertions assertions;
    QuietAudio audio;
    platform::desktop::UnavailableNotificationCenter notifications;
    platform::desktop::WorkspaceEvents workspace;
    QuietLoginItem loginItem;
    QuietTrash trash;
    QuietScreenLock screenLock;
    QuietHost host;
    NavigationState navigation;
    QuietWindows router;
    QuietUpdater updater;

    // A model's dependencies over this world, reading `reader`, with a UTC calendar and no
    // history; callers add what their model needs beyond that.
    AppModel::Dependencies dependencies(platform::async::Executor& mainActor,
                                        platform::async::BlockingRunner& background,
                                        platform::defaults::UserDefaults& defaults);
};

}  // namespace tw::model
