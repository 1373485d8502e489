#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/ManualExecutor.hpp"
#include "platform/desktop/ApplicationWatcher.hpp"

namespace tw::platform::desktop {
namespace {

using apps::RunningApplication;

struct ListedApplications final : apps::RunningApplications {
    std::optional<RunningApplication> applicationWithProcessIdentifier(
        std::int32_t pid) const override {
        for (const auto& a : list) {
            if (a.pid == pid) return a;
        }
        return std::nullopt;
    }
    std::vector<RunningApplication> runningApplications() const override { return list; }
    std::vector<RunningApplication> list;
};

RunningApplication app(std::int32_t pid, std::string bundle) {
    return {pid, bundle, bundle, apps::ActivationPolicy::regular};
}

TEST(ApplicationWatcherTest, LaunchesAndExitsAreFoundByComparingTheList) {
    async::ManualExecutor executor;
    ListedApplications applications;
    applications.list = {app(10, "org.example.editor"), app(20, "org.example.viewer")};
    WorkspaceEvents events;
    std::vector<std::string> seen;
    auto launched = events.didLaunchApplication.subscribe(
        [&](const auto& a) { seen.push_back("+" + a->bundleIdentifier.value()); });
    auto ended = events.didTerminateApplication.subscribe(
        [&](const auto& a) { seen.push_back("-" + a->bundleIdentifier.value()); });

    ApplicationWatcher watcher(executor, applications, events, 2);
    executor.advance(2);
    EXPECT_TRUE(seen.empty());  // what ran at the start is no launch

    applications.list = {app(20, "org.example.viewer"), app(30, "org.example.mail")};
    executor.advance(1.9);
    EXPECT_TRUE(seen.empty());
    executor.advance(0.1);
    EXPECT_EQ(seen, (std::vector<std::string>{"-org.example.editor", "+org.example.mail"}));

    seen.clear();
    applications.list = {app(20, "org.example.music"), app(30, "org.example.mail")};
    executor.advance(2);  // the viewer's pid taken by another application meanwhile
    EXPECT_EQ(seen, (std::vector<std::string>{"-org.example.viewer", "+org.example.music"}));
}

TEST(ApplicationWatcherTest, StopsWithTheWatcher) {
    async::ManualExecutor executor;
    ListedApplications applications;
    WorkspaceEvents events;
    { ApplicationWatcher watcher(executor, applications, events); }
    EXPECT_EQ(executor.pendingTimers(), 0u);
    executor.advance(10);
}

}  // namespace
}  // namespace tw::platform::desktop
