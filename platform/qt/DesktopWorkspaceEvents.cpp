/*
 * Feeds one set of workspace signals, events_, from several watchers that watch builds. What comes
 * from D-Bus, from Qt or from the Mac's clock is posted to the main actor in a hop that holds only
 * a weak pointer to self_, so a hop that runs after this object is gone does nothing. The two
 * sources of the screen lock meet in lockChanged, which emits only when their combined state
 * changes.
 */
#include "platform/qt/DesktopWorkspaceEvents.hpp"

#include <QGuiApplication>
#include <QObject>
#include <utility>

#include "platform/mac/MacClock.hpp"

namespace tw::platform::qt {

// Delegates first, so that self_ exists before watch hands out weak pointers to it.
DesktopWorkspaceEvents::DesktopWorkspaceEvents(
    async::Executor& mainActor, QDBusConnection system, QDBusConnection session,
    const apps::RunningApplications& applications, notify::NotifyCenter& notify,
    double applicationCheckSeconds, desktop::ApplicationWatcher::ProcessStamp processStamp)
    : DesktopWorkspaceEvents(mainActor, watchLater) {
    watch(std::move(system), std::move(session), applications, notify, applicationCheckSeconds,
          std::move(processStamp));
}

// self_ owns a pointer to this object, not the object itself: that it is still there is the sign
// that this object is too.
DesktopWorkspaceEvents::DesktopWorkspaceEvents(async::Executor& mainActor, WatchLater)
    : mainActor_(mainActor),
      self_(std::make_shared<DesktopWorkspaceEvents*>(this)),
      anchor_(std::make_unique<QObject>()) {}

void DesktopWorkspaceEvents::watch(QDBusConnection system, QDBusConnection session,
                                   const apps::RunningApplications& applications,
                                   notify::NotifyCenter& notify, double applicationCheckSeconds,
                                   desktop::ApplicationWatcher::ProcessStamp processStamp) {
    // bus_ doubles as the mark that watching has begun; a second call is ignored along with its
    // arguments.
    if (bus_) return;
    bus_ = std::make_unique<DBusWorkspaceWatcher>(
        [this](bool goingToSleep) {
            onMainActor([goingToSleep](desktop::WorkspaceEvents& events) {
                (goingToSleep ? events.willSleep : events.didWake).emit();
            });
        },
        [this](bool screensOff) {
            onMainActor([screensOff](desktop::WorkspaceEvents& events) {
                (screensOff ? events.screensDidSleep : events.screensDidWake).emit();
            });
        },
        system, session);
    lock_ = std::make_unique<DBusScreenLockWatcher>(
        [this](bool locked) {
            // Goes to lockChanged instead of emitting directly, because the Mac's lock has a say
            // too. The flag is reached through self inside the hop, once the object is known to
            // exist.
            mainActor_.post([weak = std::weak_ptr(self_), locked] {
                if (auto self = weak.lock()) (*self)->lockChanged((*self)->sessionLocked_, locked);
            });
        },
        system);
    // It calls on the main actor already, and nothing more once dropped.
    macLock_ = std::make_unique<desktop::MacScreenLockWatcher>(
        mainActor_, [this](bool locked) { lockChanged(macLocked_, locked); }, notify);
    // Built before the window changes below, whose callback and followDesktop both need it.
    applications_ = std::make_unique<desktop::ApplicationWatcher>(
        mainActor_, applications, events_, applicationCheckSeconds, hostClock_,
        std::move(processStamp));
    // On X11 the desktop tells when windows come and go; the events come on this thread, which
    // is the main actor's.
    windowChanges_ = X11WindowChanges::forQtApplication([this] {
        if (applications_) applications_->desktopChanged();
    });
    // With no source of window changes the watcher is left as built and does not wait for the
    // desktop to tell it.
    if (windowChanges_) applications_->followDesktop();
    powerState_ = std::make_unique<desktop::PowerStateWatcher>(mainActor_, events_, notify);
    // A Mac that starts again is known by its clock's new line, the moment it is published. The
    // call comes on the clock's thread and may outlive this object: it holds nothing of it.
    if (auto clock = mac::MacClock::ofThisMac()) {
        // The capture refers to the executor itself, which has to outlive this object, and not to
        // the member that names it.
        macStarts_ = clock->observeMacStarts(
            [&mainActor = mainActor_, weak = std::weak_ptr<DesktopWorkspaceEvents*>(self_)] {
                mainActor.post([weak] {
                    if (auto self = weak.lock()) (*self)->events_.macDidStart.emit();
                });
            });
    }
}

DesktopWorkspaceEvents::~DesktopWorkspaceEvents() {
    // Hops already queued find nothing to emit to.
    self_.reset();
}

template <class Emit>
void DesktopWorkspaceEvents::onMainActor(Emit emit) {
    mainActor_.post([weak = std::weak_ptr(self_), emit = std::move(emit)] {
        if (auto self = weak.lock()) emit((*self)->events_);
    });
}

// `source` is one of the two flags read here, so the old state must be worked out before it is
// assigned. If the session is locked and the Mac locks too, nothing is told; if the session then
// unlocks, still nothing; only when the Mac unlocks as well does screenDidUnlock go out.
void DesktopWorkspaceEvents::lockChanged(bool& source, bool locked) {
    const bool before = sessionLocked_ || macLocked_;
    source = locked;
    const bool now = sessionLocked_ || macLocked_;
    if (now != before) (now ? events_.screenDidLock : events_.screenDidUnlock).emit();
}

void DesktopWorkspaceEvents::followApplicationState(QGuiApplication& application) {
    // With the anchor as context the connection ends with this object, though the application
    // lives on.
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, anchor_.get(),
                     [this](Qt::ApplicationState state) { applicationStateChanged(state); });
}

void DesktopWorkspaceEvents::applicationStateChanged(Qt::ApplicationState state) {
    // Losing activity or being hidden tells nothing; each return to the active state tells again.
    if (state != Qt::ApplicationActive) return;
    onMainActor([](desktop::WorkspaceEvents& events) { events.didBecomeActive.emit(); });
}

}  // namespace tw::platform::qt
