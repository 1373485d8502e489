/*
 * Holds the program-wide router and update checker, which must be installed before they are asked
 * for, and turns the workspace's lock and unlock events into one screen-lock state whose changes
 * are passed on.
 */
#include "Tidewarden/model/host/WindowRouter.hpp"

#include <stdexcept>

#include "Tidewarden/model/host/AppUpdater.hpp"

namespace tw::model {

namespace {
// Neither pointer owns its object: what is installed must outlive its use, and a later install
// replaces it.
WindowRouter* installedRouter = nullptr;
AppUpdater* installedUpdater = nullptr;
}  // namespace

WindowRouter& WindowRouter::shared() {
    if (!installedRouter) {
        throw std::logic_error("The window router was used before the shell installed it.");
    }
    return *installedRouter;
}

void WindowRouter::installShared(WindowRouter& router) {
    installedRouter = &router;
}

void WindowRouter::setScreenLocked(bool locked) {
    if (screenLocked_ == locked) return;
    screenLocked_ = locked;
    // The hook runs before the signal, so listeners find the router already adjusted to the new
    // lock state.
    screenLockChanged();
    liveViewsChanged.emit();
}

void WindowRouter::followScreenLock(const platform::desktop::WorkspaceEvents& workspace) {
    // The subscriptions end with the router, whichever of the two goes first.
    lockObserver_ = workspace.screenDidLock.subscribe([this] { setScreenLocked(true); });
    unlockObserver_ = workspace.screenDidUnlock.subscribe([this] { setScreenLocked(false); });
}

AppUpdater& AppUpdater::shared() {
    if (!installedUpdater) {
        throw std::logic_error("The update checker was used before the shell installed it.");
    }
    return *installedUpdater;
}

void AppUpdater::installShared(AppUpdater& updater) {
    installedUpdater = &updater;
}

}  // namespace tw::model
