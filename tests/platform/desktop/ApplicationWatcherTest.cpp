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

}  // namespace
}  // namespace tw::platform::desktop
