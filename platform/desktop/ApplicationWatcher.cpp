#include "platform/desktop/ApplicationWatcher.hpp"

#include <algorithm>
#include <chrono>

#include "platform/proc/ProcessStampWatch.hpp"

namespace tw::platform::desktop {

ApplicationWatcher::ApplicationWatcher(async::Executor& mainActor,
                                       const apps::RunningApplications& applications,
                                       WorkspaceEvents& events, double intervalSeconds,
                                       std::shared_ptr<dispatch::Clock> clock, ProcessStamp stamp)
    : mainActor_(mainActor),
      applications_(applications),
      events_(events),
      interval_(intervalSeconds),
      clock_(clock ? std::move(clock) : dispatch::systemClock()),
      stamp_(std::move(stamp)),
      link_(std::make_shared<Link>()) {
    link_->watcher = this;
    // The first look walks every process of the machine; it waits for the main actor's turn, so
    // that a program starting up shows itself first. The period counts from that look.
    mainActor_.post([link = link_] {
        ApplicationWatcher* watcher = nullptr;
        {
            std::lock_guard lock(link->mutex);
            watcher = link->watcher;
        }
        if (!watcher) return;
        watcher->stampChanged();  // what it says now goes with the first look
        watcher->check();
        // Whatever started just before is read whole by the looks that follow.
        watcher->settlingUntil_ = watcher->seconds() + kSettleSeconds;
        watcher->schedule(watcher->interval_);
    });
}

ApplicationWatcher::~ApplicationWatcher() {
    {
        // A timer firing now waits for this; one that fires later, and a turn already handed to
        // the main actor, find the watcher gone.
        std::lock_guard lock(link_->mutex);
        link_->watcher = nullptr;
    }
    clock_->cancel(timer_);
}

double ApplicationWatcher::seconds() const {
    return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

void ApplicationWatcher::followDesktop() {
    followsDesktop_ = true;
}

void ApplicationWatcher::desktopChanged() {
    if (!listed_) return;  // the first look is on its way
    settlingUntil_ = seconds() + kDesktopDelaySeconds + kSettleSeconds;
    schedule(kDesktopDelaySeconds);
}

void ApplicationWatcher::schedule(double delay) {
    const double due = seconds() + delay;
    if (timerSet_ && timerDue_ <= due) return;  // an earlier turn is coming anyway
    clock_->cancel(timer_);
    timerSet_ = true;
    timerDue_ = due;
    const auto deadline = clock_->now() + std::chrono::duration_cast<dispatch::Clock::Duration>(
                                              std::chrono::duration<double>(delay));
    // The clock fires on its own thread; the looking and the announcing happen on the main actor,
    // and the next turn is timed from there, so looks never pile up behind a busy main actor.
    timer_ = clock_->schedule(deadline, [link = link_](dispatch::Clock::Hold) {
        std::lock_guard lock(link->mutex);
        if (!link->watcher) return;
        link->watcher->mainActor_.post([link] {
            ApplicationWatcher* watcher = nullptr;
            {
                std::lock_guard lock(link->mutex);
                watcher = link->watcher;
            }
            // On the main actor, where the watcher is destroyed too: it cannot go meanwhile.
            if (!watcher) return;
            watcher->turn();
        });
    });
}

bool ApplicationWatcher::stampChanged() {
    if (!stamp_) return true;
    auto now = stamp_();
    if (!now) return true;  // it cannot tell: look
    const bool changed = now != lastStamp_;
    lastStamp_ = std::move(now);
    return changed;
}

void ApplicationWatcher::turn() {
    timerSet_ = false;
    const double now = seconds();
    if (stampChanged()) {
        changedSinceLook_ = true;
        if (!followsDesktop_) settlingUntil_ = now + kSettleSeconds;
    }
    // Turns fall on the settling window's end give or take the clock's rounding: not inside.
    bool look = now < settlingUntil_ - 1e-3;
    // Windowless applications tell the desktop nothing: while it is followed, they are looked
    // for now and then.
    if (!look && changedSinceLook_) {
        look = !followsDesktop_ || now - lastLook_ >= kUnannouncedSeconds - 1e-9;
    }
    if (look) check();
    schedule(nextDelay(now));
}

double ApplicationWatcher::nextDelay(double now) const {
    // Without word from the desktop, or while a change settles, every turn may have to look.
    if (!followsDesktop_ || now + interval_ < settlingUntil_ - 1e-3) return interval_;
    // Else the only look left to time is the one for windowless applications: nothing need wake
    // before it falls due. Just past it, so that the turn finds it due whatever the rounding.
    const double due = lastLook_ + kUnannouncedSeconds;
    return std::max(interval_, due > now ? due - now + 1e-3 : kUnannouncedSeconds);
}

void ApplicationWatcher::check() {
    lastLook_ = seconds();
    changedSinceLook_ = false;
    std::map<std::int32_t, apps::RunningApplication> now;
    for (auto& app : applications_.runningApplications()) now.emplace(app.pid, app);
    if (!listed_) {
        // The first look: what runs already is no launch.
        known_ = std::move(now);
        listed_ = true;
        return;
    }
    auto previous = std::exchange(known_, now);
    // A process id reused by another application between two looks is an exit and a launch.
    for (const auto& [pid, app] : previous) {
        auto it = now.find(pid);
        if (it == now.end() || it->second.bundleIdentifier != app.bundleIdentifier) {
            events_.didTerminateApplication.emit(app);
        }
    }
    for (const auto& [pid, app] : now) {
        auto it = previous.find(pid);
        if (it == previous.end() || it->second.bundleIdentifier != app.bundleIdentifier) {
            events_.didLaunchApplication.emit(app);
        }
    }
}

std::optional<std::string> procProcessStamp(const std::string& procRoot) {
    // The stamp of the lasting processes: processes that start and end between two looks leave
    // it as it was, so a desktop's churn of short processes does not make every look walk them.
    const auto stamp = proc::sharedStampWatch(procRoot).stamp();
    if (!stamp) return std::nullopt;
    return std::to_string(stamp->processes) + " " + std::to_string(stamp->lastPid);
}

}  // namespace tw::platform::desktop
