#include "platform/desktop/ApplicationWatcher.hpp"

#include <chrono>

namespace tw::platform::desktop {

ApplicationWatcher::ApplicationWatcher(async::Executor& mainActor,
                                       const apps::RunningApplications& applications,
                                       WorkspaceEvents& events, double intervalSeconds,
                                       std::shared_ptr<dispatch::Clock> clock)
    : mainActor_(mainActor),
      applications_(applications),
      events_(events),
      interval_(intervalSeconds),
      clock_(clock ? std::move(clock) : dispatch::systemClock()),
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
        watcher->check();
        watcher->schedule();
    });
}

ApplicationWatcher::~ApplicationWatcher() {
    {
        // A timer firing now waits for this; one that fires later, and a check already handed to
        // the main actor, find the watcher gone.
        std::lock_guard lock(link_->mutex);
        link_->watcher = nullptr;
    }
    clock_->cancel(timer_);
}

void ApplicationWatcher::schedule() {
    const auto deadline = clock_->now() + std::chrono::duration_cast<dispatch::Clock::Duration>(
                                              std::chrono::duration<double>(interval_));
    // The clock fires on its own thread; the looking and the announcing happen on the main actor,
    // and the next look is timed from there, so looks never pile up behind a busy main actor.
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
            watcher->check();
            watcher->schedule();
        });
    });
}

void ApplicationWatcher::check() {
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

}  // namespace tw::platform::desktop
