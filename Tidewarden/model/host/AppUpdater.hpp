#pragma once

// What the model needs of the update checker: the user-initiated check that a click on an update
// notification starts, and what the menu-bar item's menu says about updates. The shell implements
// it over its update framework.

#include <optional>
#include <string>

namespace tw::model {

// The update framework's controller: it runs a check and shows its own interface.
class UpdaterController {
  public:
    virtual ~UpdaterController() = default;
    virtual void checkForUpdates() = 0;
};

class AppUpdater {
  public:
    virtual ~AppUpdater() = default;

    // The program's update checker, installed once by the shell at launch; asking before that is
    // a programming error and throws std::logic_error.
    static AppUpdater& shared();
    static void installShared(AppUpdater& updater);

    // Absent until the checker was started with a configured update feed.
    virtual UpdaterController* controller() = 0;

    // The version of an update found and not yet installed; none by default. Named apart from
    // the checker's own published `pendingVersion` and `canCheckForUpdates`, which would
    // otherwise hide these and leave callers holding this interface with the defaults.
    virtual std::optional<std::string> pendingVersionNow() const { return std::nullopt; }
    // A check can start now: by default whenever there is a controller.
    virtual bool canCheckForUpdatesNow() { return controller() != nullptr; }

    // The check the user asked for; nothing happens while there is no controller.
    void checkForUpdatesByUser() {
        if (auto* c = controller()) c->checkForUpdates();
    }
};

}  // namespace tw::model
