#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "platform/apps/RunningApplications.hpp"
#include "platform/async/Executor.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"

// The desktop announces no application launches or exits, so they are found by comparing the
// list of running applications every few seconds: a process id that appears is a launch, one
// that disappears an exit (with what was known of it while it ran).
namespace tw::platform::desktop {

class ApplicationWatcher {
  public:
    // Lists right away (what runs then is no launch) and then every `intervalSeconds` on the
    // executor, announcing through `events`. All three must outlive the watcher.
    ApplicationWatcher(async::Executor& executor, const apps::RunningApplications& applications,
                       WorkspaceEvents& events, double intervalSeconds = 2);
    ~ApplicationWatcher();
    ApplicationWatcher(const ApplicationWatcher&) = delete;
    ApplicationWatcher& operator=(const ApplicationWatcher&) = delete;

    // Compares now; also what the timer runs.
    void check();

  private:
    void schedule();

    async::Executor& executor_;
    const apps::RunningApplications& applications_;
    WorkspaceEvents& events_;
    double interval_;
    std::map<std::int32_t, apps::RunningApplication> known_;
    async::TimerHandle timer_;
    std::shared_ptr<ApplicationWatcher*> self_;
};

}  // namespace tw::platform::desktop
