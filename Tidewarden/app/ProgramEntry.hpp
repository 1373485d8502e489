#pragma once

// The program entry of the menu-bar application: everything between main() and the event loop
// that does not depend on which model runs in it. main() hands in the model and the views built
// on it; this makes the process safe to talk to the helper, makes sure only one instance runs,
// sets up the shell's objects, runs the launch and the event loop, and quits only through the
// one quitting path.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"

namespace tw::platform::async {
class Executor;
}
namespace tw::platform::defaults {
class UserDefaults;
}
namespace tw::platform::desktop {
struct WorkspaceEvents;
}
namespace tw::model {
class ApplicationHost;
}

namespace tw::app {

// The shell's objects that the model is built on; they live until the event loop has ended.
struct ShellServices {
    platform::async::Executor& mainActor;
    model::WindowRouter& router;
    model::ApplicationHost& application;
    platform::desktop::WorkspaceEvents& workspace;
    model::NavigationState& navigation;
    // The application's defaults: the window frames are kept here too, so everything shares one.
    platform::defaults::UserDefaults& defaults;
};

// What the shell needs of the application model.
class LaunchedModel {
  public:
    virtual ~LaunchedModel() = default;
    // The model's one-time start.
    virtual void start() = 0;
    virtual model::AppPreferences preferences() const = 0;
    // Puts the hardware into a safe state and then calls `done` on the main actor, once.
    virtual void prepareForTermination(std::function<void()> done) = 0;
    // Starts a forced re-read of the power modes on the main actor without waiting for it.
    virtual void refreshPowerModes() = 0;
};

struct ProgramParts {
    // Builds the model on the shell's objects: the model's first use.
    std::function<std::unique_ptr<LaunchedModel>(ShellServices&)> createModel;
    std::function<void()> installMainMenu;
    std::function<std::unique_ptr<QObject>(LaunchedModel&)> makeStatusItem;
    std::function<void()> startUpdater;
    QtWindowRouter::Content onboardingView;
    QtWindowRouter::Content dashboardView;
    // The deep-link handler; given URLs as text, whatever they say.
    std::function<void(const std::string&)> handleURL;
};

// Runs the application; returns the process's exit code. A later launch of the same user hands
// its URLs (the arguments that are not options) or a reopen to the running one and returns 0.
int runApplication(int& argc, char** argv, ProgramParts parts);

}  // namespace tw::app
