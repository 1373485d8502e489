#include "platform/desktop/ApplicationWatcher.hpp"

namespace tw::platform::desktop {

ApplicationWatcher::ApplicationWatcher(async::Executor& executor,
                                       const apps::RunningApplications& applications,
                                       WorkspaceEvents& events, double intervalSeconds)
    : executor_(executor),
      applications_(applications),
      events_(events),
      interval_(intervalSeconds),
      self_(std::make_shared<ApplicationWatcher*>(this)) {
    for (auto& app : applications_.runningApplications()) known_.emplace(app.pid, app);
    schedule();
}

ApplicationWatcher::~ApplicationWatcher() {
    timer_.cancel();
}

void ApplicationWatcher::schedule() {
    timer_ = executor_.postAfter(interval_, [weak = std::weak_ptr(self_)] {
        if (auto self = weak.lock()) {
            (*self)->check();
            (*self)->schedule();
        }
    });
}

void ApplicationWatcher::check() {
    std::map<std::int32_t, apps::RunningApplication> now;
    for (auto& app : applications_.runningApplications()) now.emplace(app.pid, app);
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
