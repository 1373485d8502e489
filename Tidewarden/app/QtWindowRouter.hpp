#pragma once

// The application's windows: at most one per identifier (the dashboard and the first-run guide),
// created on demand and brought to the front when asked for again. It keeps each window's
// minimum size and saved frame, the dashboard's on-screen flag, and the Dock-icon rule.

#include <QObject>
#include <QSize>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/host/WindowRouter.hpp"

class QMenuBar;
class QTimer;
class QWidget;

namespace tw::platform::defaults {
class UserDefaults;
}

namespace tw::app {

class ActivationPolicyHost;
class RouterWindow;

inline constexpr std::string_view kOnboardingWindow = "onboarding";

// The name a window's frame is saved under in the user's defaults.
std::string frameKey(std::string_view identifier);

class QtWindowRouter final : public QObject, public model::WindowRouter {
    Q_OBJECT
  public:
    // Builds a window's root view; called each time the window is created anew.
    using Content = std::function<std::unique_ptr<QWidget>()>;

    struct Dependencies {
        model::NavigationState& navigation;
        platform::defaults::UserDefaults& defaults;
        ActivationPolicyHost& application;
        // Starts the model's forced power-mode refresh on the main actor without waiting for
        // it; empty while there is no model.
        std::function<void()> refreshPowerModes;
    };

    explicit QtWindowRouter(Dependencies dependencies);
    // Saves the frames of the windows still open and closes them.
    ~QtWindowRouter() override;

    // Shows the window of that identifier, building it with `content` when none is open; an open
    // one is only brought to the front, keeping its title, size and content.
    void openWindow(const std::string& identifier, const QString& title, bool resizable, QSize size,
                    const Content& content);

    // The dashboard's root view. Until one is given the dashboard opens empty.
    void setDashboardContent(Content content);

    // Builds the menu bar of a window as it is created: this desktop has no menu bar of the
    // application's own, so each window carries the application's menus. Applies to windows
    // created from now on.
    using MenuBarFactory = std::function<QMenuBar*(QWidget* window)>;
    void setMenuBarFactory(MenuBarFactory factory) { menuBar_ = std::move(factory); }
    // The open windows, in the order of their identifiers.
    std::vector<QWidget*> openWindows() const;
    // Runs `then` once, on the turn of the event loop after the first of the router's windows
    // from now on has been drawn, or was hidden before it could be, and at the latest after
    // `bound`. Work that may wait until a window is on screen waits here rather than hold the
    // window back.
    void afterFirstWindowDrawn(std::function<void()> then,
                               std::chrono::milliseconds bound = std::chrono::seconds(2));

    // The open window of that identifier, or null. Its content may close it with close().
    QWidget* window(std::string_view identifier) const;
    // The minimum size recorded when that window was first created.
    std::optional<QSize> minimumFrame(std::string_view identifier) const;

    bool popoverVisible() const override { return popoverVisible_; }
    void setPopoverVisible(bool visible) override;
    bool isWindowOpen(std::string_view identifier) const override;
    // Open, shown and not minimised.
    bool isWindowVisible(std::string_view identifier) const override;
    bool keepsDockIcon() const override { return keepsDockIcon_; }
    void setKeepsDockIcon(bool keeps) override { keepsDockIcon_ = keeps; }
    void updateActivationPolicy() override;
    void presentDashboard(std::optional<model::DashboardSection> section) override;

  protected:
    // A locked screen covers the dashboard as another window would.
    void screenLockChanged() override;

  private:
    friend class RouterWindow;
    void visibilityChanged(RouterWindow* window);
    // Sets the navigation's on-screen flag to what the dashboard window shows now.
    void updateDashboardOnScreen();
    void frameChanged(RouterWindow* window);
    void windowDrawnOrHidden();
    void windowClosing(RouterWindow* window);
    std::optional<std::string> identifierOf(const RouterWindow* window) const;
    void saveFrame(const std::string& identifier, const RouterWindow& window);
    void restoreFrame(const std::string& identifier, RouterWindow& window, QSize minimum);
    void bringToFront(RouterWindow& window);
    void startPowerModeRefresh();

    Dependencies deps_;
    std::map<std::string, RouterWindow*, std::less<>> windows_;
    std::map<std::string, QSize, std::less<>> minimumFrames_;
    bool popoverVisible_ = false;
    bool keepsDockIcon_ = false;
    Content dashboardContent_;
    MenuBarFactory menuBar_;
    std::function<void()> afterFirstDrawn_;
    QTimer* firstDrawBound_ = nullptr;
};

// The first-run guide's window: "onboarding", titled "Welcome to Tidewarden", 720 × 560 and not
// resizable. An open guide is only brought to the front and keeps its step.
void openOnboardingWindow(QtWindowRouter& router,
                          const std::function<std::unique_ptr<QWidget>()>& content);

}  // namespace tw::app
