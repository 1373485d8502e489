// One battery reading handed to the model, as every engine tick does: the live monitor, the
// advice, the history sample (each reading 30 s after the last, so each is written) and the
// keep-awake rules.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Tidewarden/model/AppModel.hpp"
#include "platform/async/ManualExecutor.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"

namespace {

using namespace tw;
namespace async = platform::async;
namespace desktop = platform::desktop;
namespace fs = std::filesystem;

// Nothing of the model's outside world is reached while a reading is handled; these only let it
// be built.
class QuietHelper final : public model::HelperControl {
  public:
    std::shared_ptr<core::ChargeHardware> hardware() override { return nullptr; }
    async::Task<std::string> version() override { co_return "1.0"; }
    async::Task<void> setKeepLimitOnDisconnect(bool) override { co_return; }
    async::Task<void> resetToSafeState() override { co_return; }
    async::Task<void> setPowerMode(shared::PowerMode, shared::PowerSourceScope) override {
        co_return;
    }
    void invalidate() override {}
    async::Task<model::HelperStatus> checkStatus() override {
        co_return model::HelperStatus::notInstalled();
    }
    async::Task<void> install() override { co_return; }
    async::Task<void> update() override { co_return; }
    async::Task<void> runPrivileged(std::string, std::string) override { co_return; }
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
    std::string registerItem() override { return {}; }
    std::string unregisterItem() override { return {}; }
};

class NoTrash final : public desktop::Trash {
  public:
    std::string moveToTrash(const fs::path&) override { return "No Trash here."; }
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
    fs::path bundlePath() const override { return {}; }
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

class FixedReader final : public core::BatteryReading {
  public:
    core::BatterySnapshot read() override { return {}; }
    std::optional<core::ConnectorCheck> connectorCheck() override { return std::nullopt; }
};

void BM_HandleSnapshotWithHistoryInsert(benchmark::State& state) {
    platform::log::setConsoleEnabled(false);
    const fs::path dir =
        fs::temp_directory_path() / ("tw-bench-model-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        async::ManualExecutor executor;
        async::ManualRunner background;
        platform::defaults::InMemoryUserDefaults defaults;
        desktop::UnavailablePowerAssertions assertions;
        NoAudio audio;
        desktop::UnavailableNotificationCenter notifications;
        desktop::WorkspaceEvents workspace;
        NoLoginItem loginItem;
        NoTrash trash;
        NoScreenLock screenLock;
        NoHost host;
        NoWindows router;
        model::NavigationState navigation;
        NoUpdater updater;

        model::AppModel::Dependencies deps{
            executor,   background, defaults,      std::make_shared<QuietHelper>(),
            assertions, audio,      notifications, workspace,
            loginItem,  trash,      screenLock,    host,
            router,     navigation, updater,
        };
        deps.makeReader = [](std::shared_ptr<smc::SMCReading>) {
            return std::make_shared<FixedReader>();
        };
        deps.openHistory = [&](smc::MacChip chip) {
            return std::make_shared<core::HistoryStore>(dir / "history.sqlite", chip);
        };
        model::AppModel model(std::move(deps));

        core::BatterySnapshot snapshot;
        snapshot.percent = 80;
        snapshot.isPluggedIn = true;
        snapshot.temperatureC = 31;
        snapshot.designCapacity = 5000;
        snapshot.maxCapacity = 4500;
        snapshot.timestamp = executor.now();
        for (auto _ : state) {
            snapshot.timestamp = addSeconds(snapshot.timestamp, 30);
            model.handleSnapshot(snapshot);
        }
        state.counters["rows"] = static_cast<double>(model.history()->count());
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_HandleSnapshotWithHistoryInsert)->Unit(benchmark::kMicrosecond);

}  // namespace
