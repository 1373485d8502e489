#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/apps/RunningApplications.hpp"
#include "platform/async/Executor.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/dispatch/Clock.hpp"

// The desktop announces no application launches or exits, so they are found by comparing the
// list of running applications every few seconds: a process id that appears is a launch, one
// that disappears an exit (with what was known of it while it ran).
namespace tw::platform::desktop {

class ApplicationWatcher {
  public:
    // Lists at the main actor's first turn (what runs then is no launch), so that a program
    // starting up shows itself before it walks the processes, and then every `intervalSeconds`
    // of `clock`, comparing and announcing through `events` on `mainActor`. The period is how often
    // this machine's desktop is looked at, so it is counted on this machine's own clock (the
    // system clock unless given another), not on a simulated Mac's, which may run many times
    // faster. `mainActor`, `applications` and `events` must outlive the watcher.
    ApplicationWatcher(async::Executor& mainActor, const apps::RunningApplications& applications,
                       WorkspaceEvents& events, double intervalSeconds = 2,
                       std::shared_ptr<dispatch::Clock> clock = dispatch::systemClock());
    ~ApplicationWatcher();
    ApplicationWatcher(const ApplicationWatcher&) = delete;
    ApplicationWatcher& operator=(const ApplicationWatcher&) = delete;

    // Compares now; also what the timer runs. The first look only learns what runs.
    void check();

  private:
    // What the clock's thread reaches: the way to the main actor, closed when the watcher goes.
    struct Link {
        std::mutex mutex;
        ApplicationWatcher* watcher;
    };

    void schedule();

    async::Executor& mainActor_;
    const apps::RunningApplications& applications_;
    WorkspaceEvents& events_;
    double interval_;
    std::shared_ptr<dispatch::Clock> clock_;
    std::map<std::int32_t, apps::RunningApplication> known_;
    bool listed_ = false;  // whether the first look was taken
    std::uint64_t timer_ = 0;
    std::shared_ptr<Link> link_;
};

}  // namespace tw::platform::desktop
