#pragma once

// What the dashboard shows besides its own frame: every section's page, the notices, the
// suggestion, the energy card and the flow picture, each made over the model and the services of
// the machine the application runs on. The application and the screenshot program build the
// dashboard through this one composition, so the pictures show the pages the application shows.

#include <functional>
#include <optional>
#include <string>

#include "Tidewarden/ui/dashboard/DashboardBinding.hpp"
#include "Tidewarden/ui/dashboard/FocusTarget.hpp"

class QWidget;

namespace tw::model {
class AppModel;
class NavigationState;
class WindowRouter;
}  // namespace tw::model
namespace tw::present {
class UpdateChecker;
}
namespace tw::platform::apps {
class AppTerminator;
class RunningApplications;
}  // namespace tw::platform::apps
namespace tw::platform::desktop {
class FileRevealer;
class SettingsOpener;
}  // namespace tw::platform::desktop
namespace tw::platform::qt {
class ReduceMotion;
}

namespace tw::app {

struct DashboardServices {
    model::NavigationState& navigation;
    model::WindowRouter& router;
    // The notices over the model and the update checker, as the popover shows them.
    std::function<QWidget*()> noticeStack;
    // Quits what the energy card's rows show, and names and draws their applications.
    platform::apps::AppTerminator& terminator;
    const platform::apps::RunningApplications& applications;
    platform::qt::ReduceMotion& reduceMotion;
    // When the highlight of a setting a suggestion points at fades.
    dashboard::FocusClock focusClock;
    // The general page's updates card; none in a build without an update checker.
    present::UpdateChecker* updater = nullptr;
    std::optional<std::string> version;
    platform::desktop::SettingsOpener* settingsOpener = nullptr;
    // The system page's "Show in Finder" and "Show Guide".
    platform::desktop::FileRevealer* revealer = nullptr;
    std::function<void()> showGuide;
};

// Every place of the dashboard filled over `model`; the services must outlive the windows built
// from it.
dashboard::DashboardHosts dashboardHosts(model::AppModel& model, DashboardServices services);

}  // namespace tw::app
