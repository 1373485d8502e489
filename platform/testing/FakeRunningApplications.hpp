/*
 * Holds scripted applications by process id and hands out copies of them, counting the lookups by
 * id so that a test can check how often its code asks.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/apps/RunningApplications.hpp"

namespace tw::platform::apps {

// Scripted applications for tests.
class FakeRunningApplications final : public RunningApplications {
  public:
    // The pid is still readable as the key, since std::move is just a cast and the contents move
    // in the assignment.
    void add(RunningApplication application) { apps_[application.pid] = std::move(application); }
    void remove(std::int32_t pid) { apps_.erase(pid); }
    std::optional<RunningApplication> applicationWithProcessIdentifier(
        std::int32_t pid) const override {
        // Misses count too; listing all applications does not.
        ++queries_;
        auto it = apps_.find(pid);
        if (it == apps_.end()) return std::nullopt;
        return it->second;
    }
    std::vector<RunningApplication> runningApplications() const override {
        std::vector<RunningApplication> all;
        for (const auto& [pid, app] : apps_) all.push_back(app);
        return all;
    }
    int queries() const { return queries_; }

  private:
    std::map<std::int32_t, RunningApplication> apps_;
    mutable int queries_ = 0;
};

}  // namespace tw::platform::apps
