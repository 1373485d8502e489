/*
 * Keeps the process-wide window router and update checker as pointers. Each installShared must run
 * before the matching shared(), which throws until then.
 */
#include "Tidewarden/model/WindowRouter.hpp"

#include <stdexcept>

#include "Tidewarden/model/AppUpdater.hpp"

namespace tw::model {

namespace {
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
    // Only the address is kept, so the router must outlive its use; a second call replaces the
    // first.
    installedRouter = &router;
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
