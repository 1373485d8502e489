/*
 * Inert implementations of the interfaces an application model is built on, from the model,
 * desktop and core namespaces. Queries give a fixed answer such as null, nullopt, false or a
 * default value, and commands return without doing anything. None of the classes holds state or
 * refers to another, so their methods may be called in any order, and a setter never changes what
 * a getter reports later.
 */
#pragma once

// An application model's outside world that answers nothing: enough to build a model whose work
// under measurement never leaves the process.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Tidewarden/model/AppModel.hpp"

namespace tw::bench {

namespace async = platform::async;
namespace desktop = platform::desktop;
namespace fs = std::filesystem;

class QuietHelper final : public model::HelperControl {
  public:
    // There is no charge hardware to hand out, so code that asks for it has to cope with a null
    // pointer.
    std::shared_ptr<core::ChargeHardware> hardware() override { return nullptr; }
    async::Task<std::string> version() override { co_return "1.0"; }
    // The co_return makes the body a coroutine, which is what creates the Task for the caller to
    // await; a plain empty body would return nothing.
    async::Task<void> setKeepLimitOnDisconnect(bool) override { co_return; }
    async::Task<void> resetToSafeState() override { co_return; }
    async::Task<void> setPowerMode(shared::PowerMode, shared::PowerSourceScope) override {
        co_return;
    }
    void invalidate() override {}
    // install() and update() leave no mark, so the status stays "not installed" however often they
    // are awaited.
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
    // Agrees with defaultOutputDevice(): whatever device name is passed in, there is none to
    // report on.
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
    // The path is ignored and the file stays where it is; the caller gets only this text back.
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
    // The request is dropped, so popoverVisible() still answers false after a call with true.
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
    // Builds a default snapshot on each call; nothing is carried over from one read to the next.
    core::BatterySnapshot read() override { return {}; }
    std::optional<core::ConnectorCheck> connectorCheck() override { return std::nullopt; }
};

}  // namespace tw::bench
