#pragma once

// The root of what the user sees. When launching has finished it brings up the fonts, the main
// menu, the model, the menu-bar item and the update checker in a fixed order and opens at most
// one window; it hands every URL to the deep-link handler, opens the dashboard when the user
// launches the application again with no window showing, and lets quitting wait for the model.
//
// Each step is a function given by whoever owns that piece, so the order lives here once and the
// pieces can be built and tested apart.

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/app/Termination.hpp"
#include "Tidewarden/model/prefs/AppPreferences.hpp"

namespace tw::app {

class ApplicationDelegate final {
  public:
    struct Launch {
        // 1. Before any view is built, so every view finds its fonts.
        std::function<void()> registerFonts;
        // 2. The main menu.
        std::function<void()> installMainMenu;
        // 3. The model's first use, which builds it with its services and stored state.
        std::function<void()> createModel;
        // What quitting waits for once the model exists.
        Termination::Preparation prepareForTermination;
        // 4. The menu-bar item for the model, held for the rest of the run; it shows before the
        // model starts.
        std::function<std::unique_ptr<QObject>()> makeStatusItem;
        // 5. The model's one-time start.
        std::function<void()> startModel;
        // 6. The update checker; idle without an update feed.
        std::function<void()> startUpdater;
        // 7. The preferences that choose the window to open.
        std::function<model::AppPreferences()> preferences;
        // The first-run guide's root view.
        QtWindowRouter::Content onboardingView;
        // Every URL the application is asked to open.
        std::function<void(const std::string&)> handleURL;
    };

    ApplicationDelegate(Launch launch, QtWindowRouter& router, Termination& termination);

    // Runs the launch sequence once; a later call does nothing.
    void applicationDidFinishLaunching();

    // Hands each URL to the deep-link handler in order.
    void openURLs(const std::vector<std::string>& urls);

    // The user launched the application again: with no window of ours showing, the dashboard
    // opens at the section it showed last.
    void reopen();

    // Every way of quitting.
    void requestTermination() { termination_.request(); }

    QObject* statusController() const { return statusController_.get(); }

  private:
    Launch launch_;
    QtWindowRouter& router_;
    Termination& termination_;
    std::unique_ptr<QObject> statusController_;
    bool launched_ = false;
};

}  // namespace tw::app
