#pragma once

#include <cstdint>
#include <vector>

#include "platform/apps/AppTerminator.hpp"

namespace tw::platform::apps {

// Applies the same checks to scripted applications and records what would have been sent.
class FakeAppTerminator final : public AppTerminator {
  public:
    explicit FakeAppTerminator(const RunningApplications& applications)
        : applications_(applications) {}
    bool terminate(std::int32_t pid, const Check& check) override {
        auto application = applications_.applicationWithProcessIdentifier(pid);
        if (!application || !check(*application)) return false;
        terminated.push_back(pid);
        return true;
    }
    bool asksWindows() const override { return windowsAsked; }
    std::vector<std::int32_t> terminated;
    bool windowsAsked = true;

  private:
    const RunningApplications& applications_;
};

}  // namespace tw::platform::apps
