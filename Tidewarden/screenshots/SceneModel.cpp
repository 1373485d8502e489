/*
 * Builds an application model that can be drawn without a real battery, helper or desktop. The
 * constructor wires the model to inert services, whose actions do nothing, report a fixed absence
 * or throw. A caller then feeds it a reading through showSnapshot or runs a task through perform.
 * Both spawn on the scene's own executor and run what is ready before returning, so views made
 * afterwards find that work done.
 */
#include "Tidewarden/screenshots/SceneModel.hpp"

#include <stdexcept>

#include "platform/desktop/PowerAssertions.hpp"
#include "platform/desktop/UserNotifications.hpp"

namespace tw::screenshots {

namespace {

namespace async = platform::async;
namespace desktop = platform::desktop;

// Methods that call this have no co_await or co_return, so they are plain functions: the exception
// leaves at the call itself, not when the task is awaited. The noreturn mark lets them end without
// returning a Task.
[[noreturn]] void notInScenes() {
    throw std::logic_error("A screenshot scene has no helper, desktop or battery to act on.");
}

// Returns whatever snapshot was last stored in it, which lets showSnapshot change the reading
// after the model is built.
class StillReader final : public core::BatteryReading {
  public:
    core::BatterySnapshot read() override { return snapshot; }
    std::optional<core::ConnectorCheck> connectorCheck() override { return std::nullopt; }
    core::BatterySnapshot snapshot;
};

class NoHelper final : public model::HelperControl {
  public:
    std::shared_ptr<core::ChargeHardware> hardware() override { return nullptr; }
    async::Task<std::string> version() override { notInScenes(); }
    async::Task<void> setKeepLimitOnDisconnect(bool) override { notInScenes(); }
    async::Task<void> resetToSafeState() override { notInScenes(); }
    async::Task<void> setPowerMode(shared::PowerMode, shared::PowerSourceScope) override {
        notInScenes();
    }
    // Does nothing instead of throwing, so the model may call it without ending the scene.
    void invalidate() override {}
    // A real coroutine, unlike its neighbours: asking for the status is allowed and gets the
    // answer that no helper is installed.
    async::Task<model::HelperStatus> checkStatus() override {
        co_return model::HelperStatus::notInstalled();
    }
    async::Task<void> install() override { notInScenes(); }
    async::Task<void> update() override { notInScenes(); }
    async::Task<void> runPrivileged(std::string, std::string) override { notInScenes(); }
    std::string uninstallScript() const override { return {}; }
};

class NoAudio final : public desktop::AudioOutput {
  public:
    std::optional<std::string> defaultOutputDevice() override { return std::nullopt; }
    desktop::MuteState muteState(const std::string&) override {
        return desktop::MuteState::noDevice;
    }
    bool setMuted(const std::string&, bool) override { return false; }
};

class NoLoginItem final : public desktop::LoginItem {
  public:
    desktop::LoginItemStatus status() const override {
        return desktop::LoginItemStatus::notRegistered;
    }
    std::string registerItem() override { return "Scenes do not register login items."; }
    std::string unregisterItem() override { return {}; }
};

class NoTrash final : public desktop::Trash {
  public:
    std::string moveToTrash(const std::filesystem::path&) override {
        return "Scenes do not move files.";
    }
};

class NoScreenLock final : public desktop::ScreenLock {
  public:
    void lockNow() override {}
};

class NoHost final : public model::ApplicationHost {
  public:
    void setAppearance(model::AppearanceMode) override {}
    void activate() override {}
    void requestTermination() override {}
    std::filesystem::path bundlePath() const override { return {}; }
};

class NoWindows final : public model::WindowRouter {
  public:
    bool popoverVisible() const override { return false; }
    void setPopoverVisible(bool) override {}
    bool isWindowOpen(std::string_view) const override { return false; }
    bool isWindowVisible(std::string_view) const override { return false; }
    bool keepsDockIcon() const override { return false; }
    void setKeepsDockIcon(bool) override {}
    void updateActivationPolicy() override {}
    void presentDashboard(std::optional<model::DashboardSection>) override {}
};

class NoUpdater final : public model::AppUpdater {
  public:
    model::UpdaterController* controller() override { return nullptr; }
};

}  // namespace

struct SceneModel::Services {
    std::shared_ptr<StillReader> reader = std::make_shared<StillReader>();
    std::shared_ptr<NoHelper> helper = std::make_shared<NoHelper>();
    desktop::UnavailablePowerAssertions assertions;
    NoAudio audio;
    desktop::UnavailableNotificationCenter notifications;
    desktop::WorkspaceEvents workspace;
    NoLoginItem loginItem;
    NoTrash trash;
    NoScreenLock screenLock;
    NoHost host;
    model::NavigationState navigation;
    NoWindows router;
    NoUpdater updater;
};

SceneModel::SceneModel() : services_(std::make_unique<Services>()) {
    auto& s = *services_;
    model::AppModel::Dependencies deps{
        executor_,    runner_,         defaults_,   s.helper,     s.assertions,
        s.audio,      s.notifications, s.workspace, s.loginItem,  s.trash,
        s.screenLock, s.host,          s.router,    s.navigation, s.updater,
    };
    // The SMC connection offered is ignored. Each reader asked for is the same shared StillReader
    // that showSnapshot writes to.
    deps.makeReader = [reader = s.reader](std::shared_ptr<smc::SMCReading>) { return reader; };
    // UTC keeps dates in a picture independent of the machine's time zone.
    deps.calendar = [] { return core::Calendar::utc(); };
    model_ = std::make_unique<model::AppModel>(std::move(deps));
}

SceneModel::~SceneModel() {
    // The model goes first, while the services, executor and defaults it was given still exist;
    // member destruction starts only after this body.
    model_.reset();
}

void SceneModel::showSnapshot(const core::BatterySnapshot& snapshot) {
    // Stored before the tick is spawned, so the tick finds the new reading; runReady then carries
    // the work out before the caller goes on.
    services_->reader->snapshot = snapshot;
    async::spawn(executor_, model_->engine().tick());
    executor_.runReady();
}

void SceneModel::perform(async::Task<void> task) {
    async::spawn(executor_, std::move(task));
    executor_.runReady();
}

}  // namespace tw::screenshots
