#pragma once

// The workspace's events on the Linux desktop, gathered in one place for the shell: sleep and
// wake from logind, the screens from the screen saver, the screen's lock from logind's hint of
// this session or from the simulated Mac (locked while either says so), Low Power Mode from the
// simulated Mac, the Mac starting again from its clock, application launches and exits from the
// list of running applications (looked at when the X11 desktop tells of windows that came or
// went, else when processes started or ended, at most every `applicationCheckSeconds` of this
// machine's clock, however fast the Mac runs), and becoming active from Qt. Events are emitted
// on the main actor.

#include <QDBusConnection>
#include <memory>

#include "platform/apps/RunningApplications.hpp"
#include "platform/async/Executor.hpp"
#include "platform/desktop/ApplicationWatcher.hpp"
#include "platform/desktop/MacScreenLockWatcher.hpp"
#include "platform/desktop/PowerStateWatcher.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/notify/Notify.hpp"
#include "platform/qt/DBusPowerAssertions.hpp"
#include "platform/qt/DBusScreenLock.hpp"
#include "platform/qt/QtTimerClock.hpp"
#include "platform/qt/X11WindowChanges.hpp"

class QGuiApplication;
class QObject;

namespace tw::platform::qt {

class DesktopWorkspaceEvents {
  public:
    static constexpr double kApplicationCheckSeconds = 2;

    // `mainActor` (the executor of the application's main thread), `applications` and `notify`
    // must outlive this object. Without a bus, or without the Mac, those events never come.
    // `processStamp`, where given, tells when the processes behind `applications` may have
    // changed, so that looks in between are left out; it must describe the same processes
    // (`desktop::procProcessStamp` those of `apps::systemRunningApplications`). Without one,
    // every look is taken.
    explicit DesktopWorkspaceEvents(
        async::Executor& mainActor, QDBusConnection system = QDBusConnection::systemBus(),
        QDBusConnection session = QDBusConnection::sessionBus(),
        const apps::RunningApplications& applications = apps::systemRunningApplications(),
        notify::NotifyCenter& notify = notify::systemNotifyCenter(),
        double applicationCheckSeconds = kApplicationCheckSeconds,
        desktop::ApplicationWatcher::ProcessStamp processStamp = {});
    // Hears nothing from the buses, the Mac or the running applications until `watch` is
    // called: connecting to the buses and to the Mac's notifications takes round trips that a
    // launch need not wait for. Following the application's state works at once.
    struct WatchLater {};
    static constexpr WatchLater watchLater{};
    DesktopWorkspaceEvents(async::Executor& mainActor, WatchLater);
    // Starts watching, once; the arguments are those of the first constructor.
    void watch(QDBusConnection system = QDBusConnection::systemBus(),
               QDBusConnection session = QDBusConnection::sessionBus(),
               const apps::RunningApplications& applications = apps::systemRunningApplications(),
               notify::NotifyCenter& notify = notify::systemNotifyCenter(),
               double applicationCheckSeconds = kApplicationCheckSeconds,
               desktop::ApplicationWatcher::ProcessStamp processStamp = {});
    ~DesktopWorkspaceEvents();
    DesktopWorkspaceEvents(const DesktopWorkspaceEvents&) = delete;
    DesktopWorkspaceEvents& operator=(const DesktopWorkspaceEvents&) = delete;

    desktop::WorkspaceEvents& events() { return events_; }

    // Emits `didBecomeActive` whenever `application` becomes the active application.
    void followApplicationState(QGuiApplication& application);
    // What following does for each change of the application's state.
    void applicationStateChanged(Qt::ApplicationState state);

  private:
    // Hops to the main actor and emits there, unless this object is gone by then.
    template <class Emit>
    void onMainActor(Emit emit);
    // On the main actor: one source of the lock changed; tells when the screen as a whole did.
    void lockChanged(bool& source, bool locked);

    async::Executor& mainActor_;
    // First, so that it outlives every watcher feeding it.
    desktop::WorkspaceEvents events_;
    std::shared_ptr<DesktopWorkspaceEvents*> self_;
    std::unique_ptr<QObject> anchor_;  // context of the Qt connections
    std::unique_ptr<DBusWorkspaceWatcher> bus_;
    std::unique_ptr<DBusScreenLockWatcher> lock_;
    std::unique_ptr<desktop::MacScreenLockWatcher> macLock_;
    // What each source said last; the screen is locked while either says so.
    bool sessionLocked_ = false;
    bool macLocked_ = false;
    // The watcher's looks follow this machine's time on the main thread's event loop.
    std::shared_ptr<QtTimerClock> hostClock_ = std::make_shared<QtTimerClock>();
    std::unique_ptr<desktop::ApplicationWatcher> applications_;
    std::unique_ptr<X11WindowChanges> windowChanges_;
    std::unique_ptr<desktop::PowerStateWatcher> powerState_;
    observe::Subscription macStarts_;
};

}  // namespace tw::platform::qt
