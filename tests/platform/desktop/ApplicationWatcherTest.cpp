#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/desktop/ApplicationWatcher.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/testing/ManualClock.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::platform::desktop {
namespace {

using apps::RunningApplication;
using namespace std::chrono_literals;

struct ListedApplications final : apps::RunningApplications {
    std::optional<RunningApplication> applicationWithProcessIdentifier(
        std::int32_t pid) const override {
        for (const auto& a : list) {
            if (a.pid == pid) return a;
        }
        return std::nullopt;
    }
    std::vector<RunningApplication> runningApplications() const override {
        ++lookups;
        return list;
    }
    std::vector<RunningApplication> list;
    mutable int lookups = 0;
};

RunningApplication app(std::int32_t pid, std::string bundle) {
    return {pid, bundle, bundle, apps::ActivationPolicy::regular};
}

// The main actor keeps the simulated Mac's time, the watcher this machine's: each moves alone.
struct Clocks {
    async::ManualExecutor mainActor;
    std::shared_ptr<dispatch::ManualClock> host = std::make_shared<dispatch::ManualClock>();

    void advanceHost(std::chrono::milliseconds by) {
        host->advance(by);
        mainActor.runReady();
    }
};

TEST(ApplicationWatcherTest, LaunchesAndExitsAreFoundByComparingTheList) {
    Clocks clocks;
    ListedApplications applications;
    applications.list = {app(10, "org.example.editor"), app(20, "org.example.viewer")};
    WorkspaceEvents events;
    std::vector<std::string> seen;
    auto launched = events.didLaunchApplication.subscribe(
        [&](const auto& a) { seen.push_back("+" + a->bundleIdentifier.value()); });
    auto ended = events.didTerminateApplication.subscribe(
        [&](const auto& a) { seen.push_back("-" + a->bundleIdentifier.value()); });

    ApplicationWatcher watcher(clocks.mainActor, applications, events, 2, clocks.host);
    clocks.advanceHost(2s);
    EXPECT_TRUE(seen.empty());  // what ran at the start is no launch

    applications.list = {app(20, "org.example.viewer"), app(30, "org.example.mail")};
    clocks.advanceHost(1900ms);
    EXPECT_TRUE(seen.empty());
    clocks.advanceHost(100ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"-org.example.editor", "+org.example.mail"}));

    seen.clear();
    applications.list = {app(20, "org.example.music"), app(30, "org.example.mail")};
    clocks.advanceHost(2s);  // the viewer's pid taken by another application meanwhile
    EXPECT_EQ(seen, (std::vector<std::string>{"-org.example.viewer", "+org.example.music"}));
}

// However fast the simulated Mac runs, the desktop is looked at every 2 s of this machine's time.
TEST(ApplicationWatcherTest, LooksOnThisMachinesClockNotTheMacs) {
    Clocks clocks;
    ListedApplications applications;
    WorkspaceEvents events;
    ApplicationWatcher watcher(clocks.mainActor, applications, events, 2, clocks.host);
    // The first look waits for the main actor's turn, so a starting program shows itself first;
    // the period counts from it.
    EXPECT_EQ(applications.lookups, 0);
    EXPECT_EQ(clocks.host->pendingCount(), 0u);
    clocks.mainActor.runReady();
    EXPECT_EQ(applications.lookups, 1);

    clocks.mainActor.advance(600);  // ten minutes of the Mac's time, none of this machine's
    EXPECT_EQ(applications.lookups, 1);
    EXPECT_EQ(clocks.mainActor.pendingTimers(), 0u);

    clocks.advanceHost(1s);
    EXPECT_EQ(applications.lookups, 1);
    clocks.advanceHost(1s);
    EXPECT_EQ(applications.lookups, 2);
    for (int i = 0; i < 5; ++i) clocks.advanceHost(2s);
    EXPECT_EQ(applications.lookups, 7);
}

TEST(ApplicationWatcherTest, StopsWithTheWatcher) {
    Clocks clocks;
    ListedApplications applications;
    WorkspaceEvents events;
    int launches = 0;
    auto launched = events.didLaunchApplication.subscribe([&](const auto&) { ++launches; });
    // Gone before its first look: it never looks.
    { ApplicationWatcher watcher(clocks.mainActor, applications, events, 2, clocks.host); }
    EXPECT_EQ(clocks.host->pendingCount(), 0u);
    applications.list = {app(10, "org.example.editor")};
    clocks.advanceHost(10s);
    EXPECT_EQ(applications.lookups, 0);
    EXPECT_EQ(clocks.host->pendingCount(), 0u);

    // A look the clock already handed to the main actor finds the watcher gone.
    {
        ApplicationWatcher watcher(clocks.mainActor, applications, events, 2, clocks.host);
        clocks.mainActor.runReady();  // the first look
        clocks.host->advance(2s);     // fired; the check waits on the main actor
    }
    clocks.mainActor.runReady();
    EXPECT_EQ(applications.lookups, 1);
    EXPECT_EQ(clocks.host->pendingCount(), 0u);
    EXPECT_EQ(launches, 0);
}

// A look walks every process of the machine: while the processes' stamp stays the same (no process
// started or ended), none is taken, once what last changed has settled.
TEST(ApplicationWatcherTest, LooksOnlyWhileProcessesStartOrEnd) {
    Clocks clocks;
    ListedApplications applications;
    WorkspaceEvents events;
    std::optional<std::string> stamp = "100 5000";
    ApplicationWatcher watcher(clocks.mainActor, applications, events, 2, clocks.host,
                               [&] { return stamp; });
    clocks.mainActor.runReady();
    EXPECT_EQ(applications.lookups, 1);
    // What started just before is read whole by the looks of the next seconds.
    clocks.advanceHost(2s);
    clocks.advanceHost(2s);
    EXPECT_EQ(applications.lookups, 3);
    for (int i = 0; i < 10; ++i) clocks.advanceHost(2s);
    EXPECT_EQ(applications.lookups, 3);

    // A process started (or ended): looks for a few seconds, then quiet again.
    applications.list = {app(10, "org.example.editor")};
    stamp = "101 5007";
    int launches = 0;
    auto launched = events.didLaunchApplication.subscribe([&](const auto&) { ++launches; });
    clocks.advanceHost(2s);
    EXPECT_EQ(applications.lookups, 4);
    EXPECT_EQ(launches, 1);
    for (int i = 0; i < 10; ++i) clocks.advanceHost(2s);
    EXPECT_EQ(applications.lookups, 6);

    // A stamp that cannot be read says nothing: every turn looks.
    stamp.reset();
    for (int i = 0; i < 3; ++i) clocks.advanceHost(2s);
    EXPECT_EQ(applications.lookups, 9);
}

// Where the desktop tells of windows that come and go, a look follows its word at once (one for a
// burst) and a few more while the application settles; applications without a window are looked
// for only now and then, and only when processes changed.
TEST(ApplicationWatcherTest, FollowingTheDesktopLooksWhenItTellsOfWindows) {
    Clocks clocks;
    ListedApplications applications;
    WorkspaceEvents events;
    std::vector<std::string> seen;
    auto launched = events.didLaunchApplication.subscribe(
        [&](const auto& a) { seen.push_back("+" + a->bundleIdentifier.value()); });
    std::optional<std::string> stamp = "100 5000";
    ApplicationWatcher watcher(clocks.mainActor, applications, events, 2, clocks.host,
                               [&] { return stamp; });
    watcher.followDesktop();
    clocks.mainActor.runReady();
    clocks.advanceHost(2s);
    clocks.advanceHost(2s);  // the settling looks after the first
    EXPECT_EQ(applications.lookups, 3);

    // Processes come and go without a window: not looked at before 15 s since the last look.
    stamp = "101 5010";
    for (int i = 0; i < 7; ++i) clocks.advanceHost(2s);  // t = 18
    EXPECT_EQ(applications.lookups, 3);
    clocks.advanceHost(2s);  // t = 20, 16 s since the last look
    EXPECT_EQ(applications.lookups, 4);
    for (int i = 0; i < 10; ++i) clocks.advanceHost(2s);  // nothing changed since
    EXPECT_EQ(applications.lookups, 4);

    // A window: a look half a second later, whatever the stamp says, for three windows at once.
    clocks.advanceHost(1s);
    applications.list = {app(10, "org.example.editor")};
    watcher.desktopChanged();
    watcher.desktopChanged();
    clocks.advanceHost(100ms);
    watcher.desktopChanged();
    clocks.advanceHost(300ms);
    EXPECT_EQ(applications.lookups, 4);
    clocks.advanceHost(100ms);
    EXPECT_EQ(applications.lookups, 5);
    EXPECT_EQ(seen, std::vector<std::string>{"+org.example.editor"});
    for (int i = 0; i < 10; ++i) clocks.advanceHost(2s);
    EXPECT_EQ(applications.lookups, 8);  // while it settles, from the last word on
}

}  // namespace
}  // namespace tw::platform::desktop
