#pragma once

// The application's composition root: it builds the model over this machine's services, the
// update checker, the menu-bar item and its popover, the dashboard and the first-run guide, and
// hands them to the program entry as the parts of the launch. It owns what it builds for as long
// as the program entry runs, and keeps the bundle an update asks to start afterwards.

#include <memory>
#include <optional>
#include <string>

#include "Tidewarden/app/ProgramEntry.hpp"
#include "Tidewarden/app/Relaunch.hpp"

class QObject;
class QWidget;

namespace tw::app {

class CompositionRoot {
  public:
    CompositionRoot() = default;
    CompositionRoot(const CompositionRoot&) = delete;
    CompositionRoot& operator=(const CompositionRoot&) = delete;

    // The parts of the launch; each builds on this root, which must outlive the run.
    app::ProgramParts programParts();

    // Once the event loop has ended: starts the bundle an installed update left, if any. Returns
    // only when there was none (nothing) or starting it failed (the sentence why).
    std::optional<std::string> relaunchIfRequested() const { return relaunch_.execute(); }

  private:
    class Application;

    std::unique_ptr<app::LaunchedModel> createModel(app::ShellServices& shell);
    void startUpdater();
    std::unique_ptr<QObject> makeStatusItem();
    std::unique_ptr<QWidget> dashboardView();
    std::unique_ptr<QWidget> onboardingView();

    // The running application while the program entry keeps it; null before and after.
    Application* application_ = nullptr;
    app::Relaunch relaunch_;
};

}  // namespace tw::app
