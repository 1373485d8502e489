#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/async/BlockingRunner.hpp"

namespace tw::platform::async {

// Jobs wait until the test runs them, on the test's thread; so a test decides exactly when a
// background result arrives (or that it has not arrived yet).
class ManualRunner final : public BlockingRunner {
  public:
    void run(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(work));
    }
    // Runs the oldest waiting job; false when none waits.
    bool runNext() {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return false;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        return true;
    }
    std::size_t pending() const {
        std::lock_guard lock(mutex_);
        return jobs_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
};

}  // namespace tw::platform::async
