#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/apps/RunningApplications.hpp"
#include "platform/async/Executor.hpp"
#include "platform/desktop/WorkspaceEvents.hpp"
#include "platform/dispatch/Clock.hpp"

// Launches and exits of applications are found by comparing the list of running applications
// from one look to the next: a process id that appears is a launch, one that disappears an exit
// (with what was known of it while it ran).
//
// A look walks every process of the machine, so the watcher looks only when something may have
// changed. Where the desktop tells of windows that come and go (`desktopChanged`, from the window
// manager's list of clients or the windows on the root), those say when: a look follows each
// such word at once, and a few more follow while a new application settles (a process is read
// whole only once it has lived a second, and desktops move a new application into a group of its
// own right after starting it). Applications without a window announce nothing there, so while
// the desktop is followed the processes are still looked at every `unannouncedSeconds`.
// Where nothing tells, it looks every `intervalSeconds`. Either way a look is left out while the
// processes' stamp (`ProcessStamp`) says that no process has started or ended since the last
// one, and the settling looks are over. While the desktop is followed and nothing settles, the
// watcher does not wake before the look for windowless applications falls due.
namespace tw::platform::desktop {

class ApplicationWatcher {
  public:
    // A value that changes whenever a process may have started or ended; none when it cannot
    // be told (then every look is taken).
    using ProcessStamp = std::function<std::optional<std::string>()>;

    // Looks taken while a change settles, this long after it was seen.
    static constexpr double kSettleSeconds = 6;
    // A look after word from the desktop waits this long, so that a burst of windows (an
    // application opening several) is one look.
    static constexpr double kDesktopDelaySeconds = 0.5;
    static constexpr double kUnannouncedSeconds = 15;

    // Lists at the main actor's first turn (what runs then is no launch), so that a program
    // starting up shows itself before it walks the processes, and then every `intervalSeconds`
    // of `clock` when something may have changed, comparing and announcing through `events` on
    // `mainActor`. The period is how often this machine's desktop is looked at, so it is counted
    // on this machine's own clock (the system clock unless given another), not on a simulated
    // Mac's, which may run many times faster. `mainActor`, `applications` and `events` must
    // outlive the watcher.
    ApplicationWatcher(async::Executor& mainActor, const apps::RunningApplications& applications,
                       WorkspaceEvents& events, double intervalSeconds = 2,
                       std::shared_ptr<dispatch::Clock> clock = dispatch::systemClock(),
                       ProcessStamp stamp = {});
    ~ApplicationWatcher();
    ApplicationWatcher(const ApplicationWatcher&) = delete;
    ApplicationWatcher& operator=(const ApplicationWatcher&) = delete;

    // From now on the desktop tells of windows that come and go through `desktopChanged`.
    void followDesktop();
    // On the main actor: a window came or went; looks shortly.
    void desktopChanged();

    // Compares now. The first look only learns what runs.
    void check();

  private:
    // What the clock's thread reaches: the way to the main actor, closed when the watcher goes.
    struct Link {
        std::mutex mutex;
        ApplicationWatcher* watcher;
    };

    double seconds() const;
    // The next turn, `delay` seconds from now (replacing one further off).
    void schedule(double delay);
    // A turn of the timer: looks when something may have changed.
    void turn();
    // How long after a turn at `now` the next one is due.
    double nextDelay(double now) const;
    bool stampChanged();

    async::Executor& mainActor_;
    const apps::RunningApplications& applications_;
    WorkspaceEvents& events_;
    double interval_;
    std::shared_ptr<dispatch::Clock> clock_;
    ProcessStamp stamp_;
    std::map<std::int32_t, apps::RunningApplication> known_;
    bool listed_ = false;  // whether the first look was taken
    bool followsDesktop_ = false;
    std::optional<std::string> lastStamp_;
    bool changedSinceLook_ = false;  // the stamp moved after the last look began
    double settlingUntil_ = 0;       // looks are taken at every turn until then
    double lastLook_ = 0;
    std::uint64_t timer_ = 0;
    double timerDue_ = 0;
    bool timerSet_ = false;
    std::shared_ptr<Link> link_;
};

// The stamp of a proc folder's processes (`proc::files::readProcessStamp`) as a text. None when
// the folder has none.
std::optional<std::string> procProcessStamp(const std::string& procRoot = "/proc");

}  // namespace tw::platform::desktop
