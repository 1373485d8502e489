#pragma once

#include <optional>

#include "platform/apps/RunningApplications.hpp"
#include "platform/observe/Published.hpp"

// Stand-in for the workspace's notifications: the machine going to sleep and waking, the screens
// going dark and coming back, the screen locked and unlocked, the application becoming active,
// the low-power setting changing, applications starting and quitting, the Mac starting again.
// Each signal is emitted on the main actor; whoever watches the desktop (the session bus, the
// Mac, a test) emits them.
namespace tw::platform::desktop {

struct WorkspaceEvents {
    observe::Signal<> willSleep;
    observe::Signal<> didWake;
    observe::Signal<> screensDidSleep;
    observe::Signal<> screensDidWake;
    // The session's screen was locked, or unlocked again: while it is locked nobody sees what the
    // application shows.
    observe::Signal<> screenDidLock;
    observe::Signal<> screenDidUnlock;
    observe::Signal<> didBecomeActive;
    observe::Signal<> powerStateDidChange;
    // The simulated Mac's daemon started (again) while this program ran: everything on the Mac,
    // its helper included, is a new process, which holds nothing of what was sent before.
    observe::Signal<> macDidStart;
    // The application, or none when the event named none.
    observe::Signal<std::optional<apps::RunningApplication>> didLaunchApplication;
    observe::Signal<std::optional<apps::RunningApplication>> didTerminateApplication;
};

}  // namespace tw::platform::desktop
