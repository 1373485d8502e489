#pragma once

// What the model needs of the application's windows. The shell implements it over its real
// windows; the model only asks whether the live views are looked at, opens the dashboard and
// learns when that may have changed.

#include <optional>
#include <string_view>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/observe/Published.hpp"

namespace tw::model {

inline constexpr std::string_view kDashboardWindow = "dashboard";

class WindowRouter {
  public:
    virtual ~WindowRouter() = default;

    // The program's router, installed once by the shell at launch; asking before that is a
    // programming error and throws std::logic_error.
    static WindowRouter& shared();
    static void installShared(WindowRouter& router);

    // The menu-bar popover panel is showing.
    virtual bool popoverVisible() const = 0;
    // Records whether the popover shows; does nothing when unchanged.
    virtual void setPopoverVisible(bool visible) = 0;

    // A window with this identifier is open (from its opening until it closes).
    virtual bool isWindowOpen(std::string_view identifier) const = 0;
    // ... and at least partly visible on screen.
    virtual bool isWindowVisible(std::string_view identifier) const = 0;

    // The screen is locked: whatever is open, nobody looks at it.
    bool screenLocked() const { return screenLocked_; }
    // Records the lock; on a change the router adjusts what it tells of its windows and then
    // tells `liveViewsChanged`.
    void setScreenLocked(bool locked);
    // From now on the lock follows the workspace's lock and unlock events.
    void followScreenLock(const platform::desktop::WorkspaceEvents& workspace);

    // The popover shows, or the dashboard window is open and visible; never while the screen is
    // locked.
    bool isDashboardVisible() const {
        return !screenLocked_ && (popoverVisible() || isWindowVisible(kDashboardWindow));
    }
    // The dashboard window is visible and the screen is not locked.
    bool isDashboardWindowSeen() const {
        return !screenLocked_ && isWindowVisible(kDashboardWindow);
    }

    // The user wants a Dock icon even with no window open (the preference `showDockIcon`).
    virtual bool keepsDockIcon() const = 0;
    virtual void setKeepsDockIcon(bool keeps) = 0;
    // Accessory (no Dock icon) when no window is open and no icon is wanted, regular otherwise;
    // changes the policy only when it differs.
    virtual void updateActivationPolicy() = 0;

    // Switches the dashboard to `section` when one is given, opens it or brings it to the front,
    // and marks it on screen.
    virtual void presentDashboard(std::optional<DashboardSection> section) = 0;

    // Told whenever the live views' visibility may have changed: the popover was shown or hidden,
    // a window opened, came to the front or closed. The live monitor restarts its loop on it so
    // a new sampling period takes effect at once.
    platform::observe::Signal<> liveViewsChanged;

  protected:
    // Called by `setScreenLocked` on a change, before `liveViewsChanged`.
    virtual void screenLockChanged() {}

  private:
    bool screenLocked_ = false;
    platform::observe::Subscription lockObserver_;
    platform::observe::Subscription unlockObserver_;
};

}  // namespace tw::model
