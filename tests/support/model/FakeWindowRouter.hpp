#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/host/AppUpdater.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"

namespace tw::testing {

// A window router without windows: each open window is an entry with a visible flag, and the
// activation policy is a value. It keeps the navigation state as the shell's router does.
class FakeWindowRouter final : public model::WindowRouter {
  public:
    enum class Policy { regular, accessory };

    explicit FakeWindowRouter(model::NavigationState& navigation) : navigation_(navigation) {}

    bool popoverVisible() const override { return popover_; }
    void setPopoverVisible(bool visible) override {
        if (popover_ == visible) return;
        popover_ = visible;
        liveViewsChanged.emit();
    }

    bool isWindowOpen(std::string_view identifier) const override {
        return windows.contains(std::string(identifier));
    }
    bool isWindowVisible(std::string_view identifier) const override {
        auto it = windows.find(std::string(identifier));
        return it != windows.end() && it->second;
    }

    bool keepsDockIcon() const override { return keepsDockIcon_; }
    void setKeepsDockIcon(bool keeps) override { keepsDockIcon_ = keeps; }
    void updateActivationPolicy() override {
        auto wanted = !keepsDockIcon_ && windows.empty() ? Policy::accessory : Policy::regular;
        if (wanted != policy) {
            policy = wanted;
            ++policyChanges;
        }
    }

    void presentDashboard(std::optional<model::DashboardSection> section) override {
        if (section) navigation_.dashboardSection.set(*section);
        presented.push_back(section);
        openWindow(std::string(model::kDashboardWindow));
        updateDashboardOnScreen();
    }

    // Opens the window (visible) or brings an open one to the front.
    void openWindow(const std::string& identifier) {
        bool isNew = !windows.contains(identifier);
        windows[identifier] = true;
        if (isNew) updateActivationPolicy();
        liveViewsChanged.emit();
    }
    // The window was covered or minimised (false) or came back (true).
    void setWindowVisible(const std::string& identifier, bool visible) {
        windows.at(identifier) = visible;
        if (identifier == model::kDashboardWindow) updateDashboardOnScreen();
    }
    void closeWindow(const std::string& identifier) {
        if (!windows.erase(identifier)) return;
        if (identifier == model::kDashboardWindow && navigation_.dashboardOnScreen.get()) {
            navigation_.dashboardOnScreen.set(false);
        }
        updateActivationPolicy();
        liveViewsChanged.emit();
    }

    std::map<std::string, bool> windows;  // identifier -> visible
    std::vector<std::optional<model::DashboardSection>> presented;
    Policy policy = Policy::accessory;
    int policyChanges = 0;

  protected:
    void screenLockChanged() override {
        if (isWindowOpen(model::kDashboardWindow)) updateDashboardOnScreen();
    }

  private:
    void updateDashboardOnScreen() {
        const bool onScreen = isDashboardWindowSeen();
        if (navigation_.dashboardOnScreen.get() != onScreen) {
            navigation_.dashboardOnScreen.set(onScreen);
        }
    }

    model::NavigationState& navigation_;
    bool popover_ = false;
    bool keepsDockIcon_ = false;
};

// An update checker whose controller counts the checks it is asked for; absent until started.
class FakeAppUpdater final : public model::AppUpdater {
  public:
    struct Controller final : model::UpdaterController {
        void checkForUpdates() override { ++checks; }
        int checks = 0;
    };

    model::UpdaterController* controller() override { return started ? &controller_ : nullptr; }
    std::optional<std::string> pendingVersionNow() const override { return pending; }
    int checks() const { return controller_.checks; }

    bool started = false;
    std::optional<std::string> pending;

  private:
    Controller controller_;
};

}  // namespace tw::testing
